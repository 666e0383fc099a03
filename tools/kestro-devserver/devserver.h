#pragma once
// The demo server: the demo/ folder as a static site on 127.0.0.1, plus what it generates at
// start (the manifest, the user-info movie and, on request, an offered update). Every
// request is logged as one line. Handlers run on the server's worker threads; the log
// stream is written under a lock.

#include "demosite.h"

#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace httplib {
class Server;
}

namespace kestro::devserver {

class DevServer final {
public:
    DevServer(Options options, std::ostream &log);
    ~DevServer();
    DevServer(const DevServer &) = delete;
    DevServer &operator=(const DevServer &) = delete;

    // Binds 127.0.0.1 on the configured port (any free one for 0). Never another address:
    // the demo is for this machine only.
    bool Bind(std::string *error);
    int port() const { return m_port; }
    std::string origin() const;
    // Builds the generated files; needs the port, so it runs after Bind.
    bool Prepare(std::string *error);
    // Serves until Stop; false when the server could not run.
    bool Run();
    // Safe from any thread.
    void Stop();

private:
    struct Generated {
        std::string body;
        std::string mime;
    };
    bool tls() const { return !m_options.tlsCert.empty(); }
    bool prepareOffer(SignedText *manifest, std::string *error);
    void log(const std::string &line);

    Options m_options;
    std::ostream &m_stream;
    std::mutex m_logMutex;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = -1;
    std::uint64_t m_serial = 0;
    // Written before Run, read only while serving.
    std::map<std::string, Generated> m_generated;
};

} // namespace kestro::devserver

#pragma once
// Debian's nginx serving a folder over HTTPS on 127.0.0.1, as an operator's host does:
// scripts/nginx-serve with the locations the kestro-tools package ships, a certificate from
// a throw-away CA (scripts/test-ca), its own prefix folder and access log. And a small
// libcurl GET for tests that look at what such a host answers.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <string>
#include <vector>

namespace kestro::test {

class NginxServer final {
public:
    // root: the web root (a site published for https://127.0.0.1:port()/ lies in it).
    explicit NginxServer(QString root);
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    // Each response at most this many bytes a second (nginx's units: 512k, 2m); before start().
    void setLimitRate(const QString &rate) { m_limitRate = rate; }
    // Starts on a free port and returns once it listens; false with error() when nginx
    // did not come up.
    bool start();
    // Kills the worker processes, as a crash would: their connections break mid-response,
    // and the master starts new ones. False when there was none.
    bool killWorkers();
    void stop();
    QString error() const { return m_error; }

    int port() const { return m_port; }
    std::string url(const std::string &path) const;
    // The CA certificate the server's certificate chains to.
    QString caFile() const;
    // Lines of the access log: METHOD URI STATUS BYTES "RANGE". nginx writes a line once a
    // response is done; this waits (up to 30 s) until there are at least `count`.
    QStringList accessLog(int count = 0) const;

private:
    QString m_root;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_prefix;
    QString m_limitRate;
    int m_port = 0;
    QString m_error;
};

struct HttpAnswer {
    long status = 0;                            // 0: no answer (the error says why)
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string error;
    bool has(const std::string &name) const { return headers.count(name) > 0; }
    std::string header(const std::string &name) const;
};

// GET over HTTPS trusting only caFile, with extra request headers ("Name: value").
HttpAnswer HttpsGet(const std::string &url, const QString &caFile, const std::vector<std::string> &headers = {});

} // namespace kestro::test

// kestro-devserver: the local demo site and update server (see --help).

#include "devserver.h"

#include <QCoreApplication>

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <thread>

using namespace kestro::devserver;

int main(int argc, char *argv[])
{
    // Qt Core only runs the publish tool; no event loop is needed.
    QCoreApplication app(argc, argv);

    Options defaults;
    defaults.root = KESTRO_DEVSERVER_ROOT;
    defaults.exe = KESTRO_DEVSERVER_EXE;
    defaults.key = KESTRO_DEVSERVER_KEY;
    defaults.publishTool = KESTRO_DEVSERVER_PUBLISH_TOOL;
    const ParsedArgs parsed = ParseArgs(std::vector<std::string>(argv + 1, argv + argc), defaults);
    if (parsed.help) {
        std::cout << Usage();
        return 0;
    }
    if (!parsed.error.empty()) {
        std::cerr << "kestro-devserver: " << parsed.error << "\n" << Usage();
        return 2;
    }

    // SIGINT and SIGTERM stop the server cleanly: blocked here (the worker threads inherit
    // the mask) and taken by one thread that waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    DevServer server(parsed.options, std::cout);
    std::string error;
    if (!server.Bind(&error) || !server.Prepare(&error)) {
        std::cerr << "kestro-devserver: " << error << "\n";
        return 1;
    }
    std::thread waiter([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.Stop();
    });
    const bool ok = server.Run();
    // Run also ends on its own (a listen failure); release the waiter then.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return ok ? 0 : 1;
}

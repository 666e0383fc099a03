// main for GUI tests (xvfb-run -a): the "app" scheme is registered before the application
// object exists, and the shared web profile is made once in a temporary HOME that outlives
// every test (a test may still make its own TempEnv for its data folder). The program and
// what it starts use a session bus of their own.
#include "host/appscheme.h"
#include "host/kestroprofile.h"
#include "support/gldrivers.h"
#include "support/sessionbus.h"
#include "support/tempenv.h"

#include <QApplication>
#include <cstdio>
#include <gtest/gtest.h>

using namespace kestro;

int main(int argc, char **argv)
{
    TempEnv env;
    SessionBus bus;
    if (bus.address().empty()) {
        std::fprintf(stderr, "%s\n", bus.error().c_str());
        return 1;
    }
    env.set("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
    RegisterAppScheme();
    QApplication app(argc, argv);
    KestroProfile();
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    KeepGlDriversLoaded();
    return result;
}

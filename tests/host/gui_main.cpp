// main for the hosting tests that need the web engine: the "app" scheme is registered
// before the application object exists, and the profile lives in a temporary HOME.
#include "host/appscheme.h"
#include "support/tempenv.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace kestro;

int main(int argc, char **argv)
{
    TempEnv env;
    RegisterAppScheme();
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

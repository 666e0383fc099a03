#include "app/gamekestroapp.h"
#include "host/appscheme.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The web engine reads the scheme list when it starts, so this comes first.
    RegisterAppScheme();
    QApplication qapp(argc, argv);
    CGameKestroApp app;
    return app.InitInstance();
}

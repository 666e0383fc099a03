#include "app/startsequence.h"
#include "base/gamekestroapp.h"
#include "host/appscheme.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The web engine reads the scheme list when it starts, so this comes first.
    kestro::RegisterAppScheme();
    QApplication qapp(argc, argv);
    kestro::CGameKestroApp app;
    return kestro::InitInstance(app);
}

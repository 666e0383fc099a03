#include "app/gamekestroapp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication qapp(argc, argv);
    CGameKestroApp app;
    return app.InitInstance();
}

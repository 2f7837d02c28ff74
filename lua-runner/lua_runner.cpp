/*
 * Starts the clock before Qt is set up, so `now` includes startup, then runs luaRunnerMain.
 */
#include "lua_startup.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QElapsedTimer clockStarted;
    clockStarted.start();
    QCoreApplication application(argc, argv);
    return luaRunnerMain(application.arguments().mid(1), clockStarted);
}

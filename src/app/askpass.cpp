#include "app/askpass.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <cstring>

bool askpassAnswer(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("CORVASO_ASKPASS"))
        return false;
    // ssh-add asks again after a wrong passphrase, for ever; the same answer would
    // only be wrong again, and an empty one makes it give up.
    const bool retry = argc > 1 && std::strstr(argv[1], "Bad passphrase") != nullptr;
    const QByteArray passphrase = retry ? QByteArray() : qgetenv("CORVASO_KEY_PASSPHRASE");
    std::fwrite(passphrase.constData(), 1, size_t(passphrase.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return true;
}

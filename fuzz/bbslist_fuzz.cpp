// The reader of SyncTERM BBS lists fed a list from anywhere: the bytes a list
// download brings, or a file the user picks.
//
// The framing byte's high bit reads the list without collecting warnings (the
// directory's own download does so); its low bits are unused.

#include "fuzz_support.h"

#include "app/bbslist.h"

#include <QJsonObject>

namespace {

[[noreturn]] void broken(const char *what, const QJsonObject &record)
{
    std::fprintf(stderr, "invariant broken: %s in \"%s\" (host \"%s\")\n", what,
                 qPrintable(record.value("name").toString()), qPrintable(record.value("host").toString()));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::coreApplication();
    if (size == 0)
        return 0;
    const QByteArray list(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    QStringList warnings;
    const QList<QJsonObject> records = parseSyncTermList(list, fuzzsupport::choice(data, size) ? nullptr : &warnings);
    // Every board it makes is one a session can dial: a protocol it knows, a host
    // that cannot be taken for an option of a program, a port in range.
    static const QStringList protocols{"Telnet", "RLogin", "Raw TCP", "SSH2"};
    for (const QJsonObject &record : records) {
        if (!protocols.contains(record.value("protocol").toString()))
            broken("an unknown protocol", record);
        const QString host = record.value("host").toString();
        if (host.isEmpty() || host.startsWith(QLatin1Char('-')))
            broken("an unusable host", record);
        const QJsonValue port = record.value("port");
        if (!port.isDouble() || port.toInt() < 1 || port.toInt() > 65535)
            broken("a port out of range", record);
        if (record.contains("id") || record.contains("folder"))
            broken("a record that callers must complete arrives completed", record);
    }
    return 0;
}

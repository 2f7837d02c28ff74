// The settings import reader fed a file from anywhere: JSON, XML or text rows,
// merged into a profile that already holds a session.
//
// The framing byte's low bits pick the file's extension (the reader goes by it
// and by the first character), its high bit a replacing import.

#include "fuzz_support.h"

#include "app/config.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::coreApplication();
    if (size == 0)
        return 0;
    const QString folder = fuzzsupport::scratchFolder(QStringLiteral("config"));
    static const char *const extensions[] = {".json", ".csv", ".txt", ".xml"};
    const QString path = folder + QStringLiteral("/import") + QLatin1String(extensions[data[0] & 3]);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.write(reinterpret_cast<const char *>(data + 1), qint64(size - 1));
    file.close();

    Config config(folder);
    QJsonObject existing = defaultSession();
    existing.insert("id", "fuzz-existing");
    existing.insert("name", "existing");
    existing.insert("host", "192.0.2.1");
    if (!config.putSession(existing))
        std::abort();
    const QJsonObject before = config.root;
    if (!config.importFile(path, fuzzsupport::choice(data, size)) && config.root != before) {
        // A refused import leaves the profile as it was.
        std::fprintf(stderr, "refused import changed the settings: %s\n", qPrintable(config.error));
        std::abort();
    }
    return 0;
}

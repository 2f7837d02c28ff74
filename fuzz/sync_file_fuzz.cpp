// The sync file from anywhere (another computer, another version, a hand, a copy cut
// short) merged into a profile that holds a session, a command and a list of lines.
//
// The framing byte's high bit: the profile synced once before (it holds a baseline
// and stamps); its low bits move this computer's clock.
//
// Whatever the file holds, every stamp the run writes back is an exact whole number
// no later than a day past this computer's clock, and a second run over the file
// it wrote leaves it as it is (unless the first renamed records of one name).

#include "fuzz_support.h"

#include "app/config.h"
#include "sync/sync.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr qint64 clockMs = 1765000000000;  // December 2025
constexpr qint64 dayMs = 86400000;

QByteArray readAll(const QString &path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        std::abort();
}

// Every value under a key that holds stamps ("modified", "stamps", "tombstones", and
// the settings' "records", "gone" and "clock"), but for item ids and record digests.
void requireStamps(const QJsonValue &value, qint64 nowMs, bool stamps)
{
    static const QStringList stampKeys{"modified", "stamps", "tombstones", "records", "gone", "clock"};
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() == QLatin1String("data") || (stamps && (it.key() == "ids" || it.key() == "h")))
                continue;
            requireStamps(it.value(), nowMs, stamps || stampKeys.contains(it.key()));
        }
        return;
    }
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            requireStamps(element, nowMs, stamps);
        return;
    }
    if (!stamps)
        return;
    const qint64 exact = value.toInteger(-1);
    if (!value.isDouble() || exact < 0 || exact > nowMs + dayMs) {
        std::fprintf(stderr, "invariant broken: the sync wrote the stamp %s\n",
                     QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).constData());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::coreApplication();
    if (size == 0)
        return 0;
    const QString profile = fuzzsupport::scratchFolder(QStringLiteral("profile"));
    const QString share = fuzzsupport::scratchFolder(QStringLiteral("share"));
    const QString path = share + QStringLiteral("/corvaso-sync.json");
    const qint64 nowMs = clockMs + qint64(data[0] & 0x7f) * 3600000;

    Config config(profile);
    config.clock = [nowMs] { return nowMs - 1000; };
    QJsonObject session = defaultSession();
    session.insert("id", "5e551011-0000-4000-8000-000000000001");
    session.insert("name", "S");
    session.insert("host", "192.0.2.1");
    session.insert("keymap", "F5\tDisable\nF6\tDisable");
    if (!config.putSession(session))
        std::abort();
    config.setCommands(QJsonArray{QJsonObject{
        {"id", "c0441a4d-0000-4000-8000-000000000002"}, {"label", "C"}, {"type", "Menu"}, {"value", "copy"}}});
    if (fuzzsupport::choice(data, size) && !Sync::run(config, share, nowMs - 2000).error.isEmpty())
        std::abort();

    writeAll(path, QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)));
    const SyncResult first = Sync::run(config, share, nowMs);
    if (!first.error.isEmpty())
        return 0;
    const QByteArray written = readAll(path);
    const QJsonObject file = QJsonDocument::fromJson(written).object();
    requireStamps(QJsonObject{{"items", file.value("items")}, {"tombstones", file.value("tombstones")}}, nowMs, false);
    requireStamps(config.root.value("stamps"), nowMs, false);

    // Records the first run told apart by name are settled by their own rules, which
    // may take one more write.
    if (!first.renamed.isEmpty())
        return 0;
    const SyncResult second = Sync::run(config, share, nowMs);
    if (!second.error.isEmpty() || readAll(path) != written) {
        std::fprintf(stderr, "invariant broken: a second run rewrote the sync file: %s\n", qPrintable(second.error));
        std::abort();
    }
    return 0;
}

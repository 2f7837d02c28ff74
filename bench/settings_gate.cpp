// The settings gate over a profile of many saved sessions, each with a logon pair,
// a key map and its place in folders, beside commands on a bar: the time to judge
// an import of as many new sessions, one changed session (a sync item), and a
// whole sync run's result against the same settings. Prints the median of the runs;
// one run is the first judgement, before any label was drawn.
//
//   build/bench/settings_gate [sessions] [runs]

#include "app/setting_holds.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

QJsonObject session(int n, const QString &prefix)
{
    return QJsonObject{{"id", QStringLiteral("%1-0000-4000-8000-%2").arg(prefix).arg(n, 12, 10, QLatin1Char('0'))},
                       {"name", QStringLiteral("Host %1").arg(n)},
                       {"folder", QStringLiteral("Site %1").arg(n % 12)},
                       {"protocol", n % 3 ? QStringLiteral("SSH2") : QStringLiteral("Telnet")},
                       {"host", QStringLiteral("10.0.%1.%2").arg(n / 250).arg(n % 250)},
                       {"port", n % 3 ? 22 : 23},
                       {"expectSend", QStringLiteral("login:\tadmin%1\\r").arg(n % 7)},
                       {"keymap", QStringLiteral("F5\tSend String\tshow run %1\\r").arg(n % 5)}};
}

QJsonObject document(int sessions, const QString &prefix)
{
    QJsonArray records;
    for (int n = 0; n < sessions; ++n)
        records.append(session(n, prefix));
    QJsonArray commands;
    QJsonArray buttons;
    for (int n = 0; n < 20; ++n) {
        const QString id = QStringLiteral("c-%1").arg(n);
        commands.append(QJsonObject{{"id", id}, {"label", QStringLiteral("Command %1").arg(n)},
                                    {"folder", QStringLiteral("Tools")}, {"type", "Send String"},
                                    {"value", QStringLiteral("echo %1\\r").arg(n)}});
        buttons.append(id);
    }
    return QJsonObject{{"schema", 1},
                       {"sessions", records},
                       {"commands", commands},
                       {"buttonBars", QJsonArray{QJsonObject{{"id", "b"}, {"name", "Main"}, {"buttons", buttons}}}}};
}

double medianMs(int runs, const std::function<void()> &work)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times << clock.nsecsElapsed() / 1e6;
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    // Labels are judged as the window draws them: with the window's fonts, on the
    // offscreen platform when no display is named.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sessions = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const QJsonObject mine = document(sessions, QStringLiteral("11111111"));

    // An import of as many sessions again, new to the profile.
    QJsonObject imported = mine;
    QJsonArray both = mine.value("sessions").toArray();
    for (const QJsonValue &value : document(sessions, QStringLiteral("22222222")).value("sessions").toArray()) {
        QJsonObject record = value.toObject();
        record.insert("folder", QStringLiteral("Imported"));
        both.append(record);
    }
    imported.insert("sessions", both);
    // One session of the profile with a logon pair of its own, as a sync item brings it.
    QJsonObject changed = mine;
    QJsonArray edited = mine.value("sessions").toArray();
    QJsonObject first = edited.at(0).toObject();
    first.insert("expectSend", QStringLiteral("login:\tadmin3\\r"));
    edited.replace(0, first);
    changed.insert("sessions", edited);

    int held = 0;
    const double importMs = medianMs(runs, [&] { held = int(settingsGate(mine, imported).all().size()); });
    std::printf("%d sessions, median of %d runs\n", sessions, runs);
    std::printf("import of %d new sessions: %.1f ms (%d held)\n", sessions, importMs, held);
    const double oneMs = medianMs(runs, [&] { held = int(settingsGate(mine, changed).all().size()); });
    std::printf("one session changed, judged alone: %.1f ms (%d held)\n", oneMs, held);
    const SettingsJudge judge(mine);
    const double againMs = medianMs(runs, [&] { held = int(judge.judge(changed).all().size()); });
    std::printf("one session changed, the settings judged once: %.1f ms (%d held)\n", againMs, held);
    return 0;
}

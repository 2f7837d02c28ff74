// The gate every way in passes (import, sync, BBS lists), judging a settings
// document of 300 sessions in 20 folders, 60 commands on three bars and ten
// snapshots against the same document with one session renamed, one command
// relabelled and one session added. Prints the first judgement (names and labels
// folded for the first time) and the median of the runs after it, in wall-clock
// time and in the thread's own processor time (which a busy machine disturbs less).
//
//   build/bench/settings_gate [runs]

#include "app/setting_holds.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// Names in the scripts users write them in, some with direction marks.
const QStringList words{QStringLiteral("Router"), QStringLiteral("Δρομολογητής"), QStringLiteral("Маршрутизатор"),
                        QStringLiteral("路由器"), QStringLiteral("\u200Fנתב"), QStringLiteral("\u061Cموجه"),
                        QStringLiteral("Server"), QStringLiteral("Switch")};

QJsonObject document()
{
    QJsonArray sessions;
    for (int i = 0; i < 300; ++i) {
        QJsonObject session{{"id", QStringLiteral("5e550000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
                            {"name", words.at(i % words.size()) + QStringLiteral(" %1").arg(i)},
                            {"folder", QStringLiteral("Site %1/") .arg(i % 20) + words.at(i % 3)},
                            {"protocol", i % 3 ? QStringLiteral("SSH2") : QStringLiteral("Telnet")},
                            {"host", QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250)},
                            {"port", i % 3 ? 22 : 23}};
        if (i % 7 == 0)
            session.insert("expectSend", QStringLiteral("login:\tadmin\\r"));
        if (i % 11 == 0)
            session.insert("keymap", QStringLiteral("F5\tSend String\tshow run\\r"));
        sessions.append(session);
    }
    QJsonArray commands;
    QJsonArray bars;
    for (int bar = 0; bar < 3; ++bar) {
        QJsonArray buttons;
        for (int i = 0; i < 20; ++i) {
            const QString id = QStringLiteral("cmd-%1-%2").arg(bar).arg(i);
            commands.append(QJsonObject{{"id", id},
                                        {"label", words.at((bar + i) % words.size()) + QStringLiteral(" &%1").arg(i)},
                                        {"type", "Send String"},
                                        {"value", QStringLiteral("show %1\\r").arg(i)},
                                        {"folder", QStringLiteral("Bar %1").arg(bar)}});
            buttons.append(id);
        }
        bars.append(QJsonObject{{"id", QStringLiteral("bar-%1").arg(bar)},
                                {"name", QStringLiteral("Bar %1").arg(bar)},
                                {"buttons", buttons}});
    }
    QJsonArray snapshots;
    for (int i = 0; i < 10; ++i) {
        const QJsonObject tab{{"savedId", sessions.at(i * 13).toObject().value("id")},
                              {"profile", QJsonObject{{"name", "tab"}}},
                              {"connected", true}};
        snapshots.append(QJsonObject{
            {"name", words.at(i % words.size()) + QStringLiteral(" morning")},
            {"workspace", QJsonObject{{"groups", QJsonArray{QJsonObject{{"tabs", QJsonArray{tab}}}}}}}});
    }
    return QJsonObject{{"schema", 1},
                       {"sessions", sessions},
                       {"commands", commands},
                       {"buttonBars", bars},
                       {"snapshots", snapshots}};
}

QJsonObject changed(QJsonObject root)
{
    QJsonArray sessions = root.value("sessions").toArray();
    QJsonObject renamed = sessions.at(5).toObject();
    renamed.insert("name", QStringLiteral("Core"));
    sessions.replace(5, renamed);
    QJsonObject added = sessions.at(6).toObject();
    added.insert("id", QStringLiteral("5e550000-0000-4000-8000-999999999999"));
    added.insert("name", QStringLiteral("Edge"));
    sessions.append(added);
    root.insert("sessions", sessions);
    QJsonArray commands = root.value("commands").toArray();
    QJsonObject relabelled = commands.at(3).toObject();
    relabelled.insert("label", QStringLiteral("Inventory"));
    commands.replace(3, relabelled);
    root.insert("commands", commands);
    return root;
}

double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : 7;
    const QJsonObject before = document();
    const QJsonObject after = changed(before);
    QList<qint64> times;
    QList<double> cpu;
    qsizetype held = 0;
    for (int run = 0; run <= runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        const double started = threadMs();
        held = settingsGate(before, after).all().size();
        cpu << threadMs() - started;
        times << clock.elapsed();
    }
    const qint64 first = times.takeFirst();
    const double firstCpu = cpu.takeFirst();
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("judging 300 sessions: first %lld ms (%.0f ms processor), median of %d after it %lld ms (%.0f ms "
                "processor), %lld held\n",
                static_cast<long long>(first), firstCpu, runs, static_cast<long long>(times.at(times.size() / 2)),
                cpu.at(cpu.size() / 2), static_cast<long long>(held));
    return 0;
}

// Frames per second and CPU of the remote desktop view while the remote screen
// changes all the time, beside FreeRDP's own X11 client on the same shadow server.
// Run under an X server (xvfb-run -a bench/rdp_frames [seconds]).

#include "paint_counter.h"
#include "rdp/rdp_transport.h"
#include "rdp/rdp_view.h"
#include "shadow_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// User plus system time of this process, all threads together, since it began. It only grows, so
// callers take the difference of two readings. Child processes are not in RUSAGE_SELF.
double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The same sum for another process, read from Linux's /proc; 0 if its stat file cannot be opened.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which may hold spaces: utime and stime are 14 and 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The cut drops the pid and the name, so index 0 is field 3 and fields 14 and 15 land at 11
    // and 12. They count clock ticks: 250 ticks at 100 per second are 2.5 s.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// A negative fps means that no frame rate was measured, which main() turns into its exit code for
// the view.
struct Result {
    double fps = -1;
    double cpuPercent = 0;
};

Result measureView(const ShadowServer &server, const QString &profileDir, int seconds)
{
    RdpView view;
    view.resize(820, 660);
    view.show();
    PaintCounter counter;
    view.findChild<QWidget *>(QStringLiteral("rdpScreen"))->installEventFilter(&counter);
    RdpTransport transport(&view);
    transport.password = QLatin1String(ShadowServer::password);
    transport.start(QJsonObject{{"host", "127.0.0.1"},
                                {"port", server.port},
                                {"username", QLatin1String(ShadowServer::user)},
                                {"rdpSize", "800x600"}},
                    profileDir, 80, 24);
    QElapsedTimer wait;
    wait.start();
    // qWait() keeps the event loop turning, without which the connection could not progress. A
    // transport that stops running ends the wait before the 20 s are up.
    while (!transport.ready && transport.running && wait.elapsed() < 20000)
        QTest::qWait(50);
    if (!transport.ready)
        return {};
    QTest::qWait(1000);  // let the first full picture pass
    // Paints and CPU time so far are the baseline, so connecting and the first picture don't
    // count.
    const int paints = counter.paints;
    const double cpu = ownCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(seconds * 1000);
    const double elapsed = double(clock.elapsed()) / 1000;
    // Divides by the time really elapsed, as qWait() may overrun. 300 paints and 2.5 s of CPU in
    // 10 s give 30 fps and 25 %; several busy threads can exceed 100 %.
    return {(counter.paints - paints) / elapsed, 100 * (ownCpuSeconds() - cpu) / elapsed};
}

// Measures CPU only: fps stays -1, and main() prints a dash for it.
Result measureXfreerdp(const ShadowServer &server, int seconds)
{
    QProcess client;
    client.start(QStringLiteral("xfreerdp3"),
                 {QStringLiteral("/v:127.0.0.1:%1").arg(server.port), QStringLiteral("/u:") + ShadowServer::user,
                  QStringLiteral("/p:") + ShadowServer::password, QStringLiteral("/cert:ignore"),
                  QStringLiteral("/size:800x600"), QStringLiteral("/log-level:FATAL"), QStringLiteral("-grab-keyboard")});
    if (!client.waitForStarted(5000))
        return {};
    QTest::qWait(4000);  // connect and the first full picture
    Result result;
    // A client that has already exited, for instance after a failed connection, has no process to
    // read, so its CPU stays 0.
    if (client.state() == QProcess::Running) {
        const double cpu = processCpuSeconds(client.processId());
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(seconds * 1000);
        const double elapsed = double(clock.elapsed()) / 1000;
        result.cpuPercent = 100 * (processCpuSeconds(client.processId()) - cpu) / elapsed;
    }
    client.kill();
    client.waitForFinished(5000);
    return result;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // atoi() yields 0 for text that is no number, which becomes 1 second.
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 10;
    if (const QString missing = ShadowServer::missingProgram(); !missing.isEmpty()) {
        fprintf(stderr, "%s is not installed\n", qPrintable(missing));
        return 2;
    }
    ShadowServer server;
    QTemporaryDir profile;
    if (!server.start() || !server.trustIn(profile.path())) {
        fprintf(stderr, "shadow server: %s\n", qPrintable(server.lastError()));
        return 1;
    }
    // The whole remote screen changes colour continuously.
    server.launch(QStringLiteral("sh"), {QStringLiteral("-c"),
                                         QStringLiteral("while :; do xsetroot -solid red; xsetroot -solid blue; done")});
    // The clients run one after the other, so neither takes CPU time from the other's measurement.
    const Result view = measureView(server, profile.path(), seconds);
    const bool haveXfreerdp = !QStandardPaths::findExecutable(QStringLiteral("xfreerdp3")).isEmpty();
    const Result reference = haveXfreerdp ? measureXfreerdp(server, seconds) : Result{};
    server.stopChildren();
    server.stop();

    printf("client           fps     CPU %%   (%d s, 800x600 desktop repainted continuously)\n", seconds);
    printf("RdpView      %7.1f  %7.1f\n", view.fps, view.cpuPercent);
    if (haveXfreerdp)
        printf("xfreerdp3    %7s  %7.1f\n", "-", reference.cpuPercent);
    else
        printf("xfreerdp3    not installed\n");
    // Only the view decides success; a missing xfreerdp3 is just reported.
    return view.fps < 0 ? 1 : 0;
}

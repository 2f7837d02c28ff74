// The update dialog offered a release whose feed is just under the 1 MiB limit,
// nearly all of it notes, served from 127.0.0.1. Prints, per kind of notes, the time
// from the check's start until the dialog shows the offer, painted, and the longest
// the event loop went without a turn meanwhile.
//
//   QT_QPA_PLATFORM=offscreen build/bench/update_notes   (or under xvfb-run)

#include "http_server.h"
#include "tools/update_dialog.h"
#include "window/window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

QString words(qsizetype size, int lineLength)
{
    QString text;
    text.reserve(size + 64);
    for (int i = 0; text.size() < size; ++i) {
        text += QStringLiteral("word%1").arg(i % 1000);
        text += lineLength && i % lineLength == lineLength - 1 ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    text.truncate(size);
    return text;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    qputenv("CORVASO_NO_UPDATE_CHECK", "1");
    HttpServer server;
    if (!server.start())
        return 1;
    qputenv("CORVASO_UPDATE_URL", server.url(QStringLiteral("/latest.json")).toUtf8());
    QTemporaryDir profile;
    MainWindow window(profile.path(), false);
    const qsizetype size = 1024 * 1024 - 100;  // the feed's JSON around the notes fills the rest
    const struct {
        const char *name;
        QString notes;
    } kinds[] = {
        {"one unbroken line", QString(size, QLatin1Char('x'))},
        {"words on one line", words(size, 0)},
        {"lines of 12 words", words(size, 12)},
    };
    std::printf("%-20s %10s %12s %16s\n", "notes (1 MiB feed)", "KB", "shown ms", "longest stall ms");
    for (const auto &kind : kinds) {
        // Escaped line breaks take two bytes: cut the notes until the feed fits.
        QString notes = kind.notes;
        QByteArray feed;
        while ((feed = QJsonDocument(QJsonObject{{"version", "9.0.0"}, {"notes", notes}}).toJson()).size() > 1024 * 1024)
            notes.chop(feed.size() - 1024 * 1024);
        server.answers.insert(QStringLiteral("/latest.json"), {200, feed});
        QElapsedTimer sinceTurn;
        qint64 longest = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = qMax(longest, sinceTurn.restart());
        });
        auto *dialog = new UpdateDialog(&window, true);
        QElapsedTimer clock;
        clock.start();
        sinceTurn.start();
        ticker.start(1);
        dialog->start();
        while (dialog->state == QLatin1String("checking") && clock.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const bool exposed = QTest::qWaitForWindowExposed(dialog, 600000);
        dialog->findChild<QPlainTextEdit *>()->viewport()->repaint();
        const qint64 shown = clock.elapsed();
        ticker.stop();
        std::printf("%-20s %10lld %12lld %16lld%s\n", kind.name, qint64(feed.size() / 1000), shown,
                    qMax(longest, sinceTurn.elapsed()), exposed && dialog->state == QLatin1String("available") ? "" : " (not shown)");
        delete dialog;
    }
    return 0;
}

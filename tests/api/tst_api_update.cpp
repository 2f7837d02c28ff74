// The update dialog started and read over the socket, against a release feed served on
// 127.0.0.1 (or a feed host that never answers).
#include "../bbs/list_server.h"
#include "api_client.h"
#include "modal_driver.h"

#include <QDialog>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// QtTest calls init() and cleanup() around each test function and each data row, so every row gets
// its own feed server, profile directory and main window, and no request count or dialog carries
// over.
class TstApiUpdate : public QObject {
    Q_OBJECT

    std::unique_ptr<ListServer> feed;
    std::unique_ptr<QTemporaryDir> profile;
    std::unique_ptr<MainWindow> window;

    // An answer without a "state" value comes back as an empty string, which is what the first
    // test expects before any check has run.
    QString state() { return apiResult(*window, {{"op", "update.state"}}).value("state").toString(); }
    // The address travels through the process environment, so it must be set before "update.check"
    // is sent.
    void useFeed(const QString &path) { qputenv("CORVASO_UPDATE_URL", feed->url(path).toUtf8()); }
    int dialogs() const { return int(window->findChildren<QDialog *>(QStringLiteral("updateDialog")).size()); }

private Q_SLOTS:
    void init()
    {
        feed = std::make_unique<ListServer>();
        QVERIFY2(feed->start(), qPrintable(feed->lastError()));
        feed->routes.insert("/stalled.json", {ListServer::Kind::Stall, "{", {}, {}});
        profile = std::make_unique<QTemporaryDir>();
        window = std::make_unique<MainWindow>(profile->path(), true);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        // The window goes first, while the feed still listens and the profile directory still
        // exists.
        window.reset();
        feed.reset();
        profile.reset();
        qunsetenv("CORVASO_UPDATE_URL");
    }

    void theDialogsStateFollowsTheFeed_data()
    {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QString>("expected");
        QTest::newRow("newer release") << QByteArray(R"({"version":"9.1.0","notes":"Better."})") << "available";
        QTest::newRow("this version") << QByteArray(R"({"version":"0.6.0"})") << "uptodate";
        QTest::newRow("not a feed") << QByteArray("<html>") << "failed";
        // An empty body adds no route, so the request asks for a path the feed does not know.
        QTest::newRow("missing") << QByteArray() << "failed";
    }

    void theDialogsStateFollowsTheFeed()
    {
        QFETCH(QByteArray, served);
        QFETCH(QString, expected);
        if (!served.isEmpty())
            feed->routes.insert("/latest.json", {ListServer::Kind::Serve, served, {}, {}});
        useFeed("/latest.json");
        ModalDriver driver;
        QCOMPARE(state(), QString());
        QCOMPARE(apiResult(*window, {{"op", "update.check"}}), (QJsonObject{{"started", true}}));
        QTRY_COMPARE_WITH_TIMEOUT(state(), expected, 10000);
        // One check makes exactly one request, whatever the outcome; a silent retry would fail
        // here.
        QCOMPARE(feed->requests.size(), 1);
        // Asked for by a script, the check is shown like one the user asked for.
        QVERIFY(window->findChild<QDialog *>(QStringLiteral("updateDialog"))->isVisible());
        QVERIFY(driver.shown.isEmpty());
    }

    void aNewCheckReplacesTheDialogOfTheLastOne()
    {
        useFeed("/stalled.json");
        QCOMPARE(apiResult(*window, {{"op", "update.check"}}), (QJsonObject{{"started", true}}));
        // The second check may only start once the first request has reached the feed, or there
        // would be no running check to replace.
        QTRY_COMPARE_WITH_TIMEOUT(feed->requests.size(), 1, 5000);
        QCOMPARE(state(), QStringLiteral("checking"));  // the stalled feed never answers

        feed->routes.insert("/latest.json", {ListServer::Kind::Serve, R"({"version":"0.6.0"})", {}, {}});
        useFeed("/latest.json");
        QCOMPARE(apiResult(*window, {{"op", "update.check"}}), (QJsonObject{{"started", true}}));
        QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("uptodate"), 10000);
        // The count is polled because the earlier dialog may go a little after the new one has its
        // answer.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs(), 1, 5000);
    }
};

QTEST_MAIN(TstApiUpdate)
#include "tst_api_update.moc"

// The release feed, the version comparison, the update dialog and the installer. The
// feed and packages come from an HTTP server on 127.0.0.1; the installer's pkexec and
// apt-get are stand-ins first on PATH, and the installed copy is faked in a private
// mount namespace, so nothing on this system is ever installed.
#include "http_server.h"
#include "modal_driver.h"

#include "tools/update_dialog.h"
#include "tools/update_release.h"
#include "window/window.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray feed(const QJsonObject &extra = {})
{
    QJsonObject object{{"version", "0.7.0"}, {"released", "2026-12-01"}, {"notes", "Faster.\n"}, {"page", "https://example.org/r"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson();
}

QPushButton *buttonNamed(QDialog *dialog, const QString &text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text() == text && button->isVisible())
            return button;
    return nullptr;
}

QStringList buttonTexts(QDialog *dialog)
{
    QStringList texts;
    for (QAbstractButton *button : dialog->findChild<QDialogButtonBox *>()->buttons())
        texts << button->text();
    return texts;
}

}  // namespace

// Receives the pages "Update Now" opens instead of a browser.
class Browser : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url.toString(); }
};

class TestUpdate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void versionsCompareByTheirLeadingNumbers_data();
    void versionsCompareByTheirLeadingNumbers();
    void theFeedIsReadWithWrongTypesAsEmpty_data();
    void theFeedIsReadWithWrongTypesAsEmpty();
    void theFeedAddressComesFromTheEnvironmentUnlessEmpty();
    void aCheckReadsTheFeedAndNamesItself();
    void aCheckThatCannotReachTheServerSaysSo();
    void aCheckWhoseContextIsGoneReportsNothing();
    void aNewerReleaseIsOfferedWithItsNotesAndEscapedTexts();
    void blankNotesAndNoDateLeaveThemOut();
    void theSameVersionIsUpToDate();
    void aFailedCheckIsShownOnlyWhenAskedFor();
    void aSkippedVersionIsOfferedOnlyWhenAskedFor();
    void skippingAndTheCheckBoxAreSavedAtOnce();
    void updateNowOnAnUnpackagedCopyOpensOnlySecurePages_data();
    void updateNowOnAnUnpackagedCopyOpensOnlySecurePages();
    void closingTheDialogWhileCheckingDropsTheResult();
    void theDailyCheckRunsAtMostOnceADay_data();
    void theDailyCheckRunsAtMostOnceADay();
    void anUnpackagedCopyInstallsNothing();
    void anInstalledCopyUpdatesOnlyAVerifiedPackageThroughPkexec();

private:
    QDialog *runDialog(bool interactive, const QString &expectState);

    HttpServer server;
    QTemporaryDir profile;
    std::unique_ptr<MainWindow> window;
    Browser browser;
};

void TestUpdate::initTestCase()
{
    QVERIFY(server.start());
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
}

void TestUpdate::init()
{
    server.answers.clear();
    server.requests.clear();
    browser.opened.clear();
    server.answers.insert(QStringLiteral("/latest.json"), {200, feed()});
    qputenv("CORVASO_UPDATE_URL", server.url(QStringLiteral("/latest.json")).toUtf8());
    QFile::remove(profile.filePath(QStringLiteral("settings.json")));
    window = std::make_unique<MainWindow>(profile.path(), false);
}

void TestUpdate::cleanup()
{
    window.reset();
}

// The started dialog once its check ended in `expectState`, else null (with a warning).
QDialog *TestUpdate::runDialog(bool interactive, const QString &expectState)
{
    auto *dialog = new UpdateDialog(window.get(), interactive);
    const QPointer<UpdateDialog> watched(dialog);
    dialog->start();
    const QDeadlineTimer deadline(10000);
    while (watched && watched->state == QLatin1String("checking") && !deadline.hasExpired())
        QTest::qWait(10);
    if (!watched || watched->state != expectState) {
        qWarning("The dialog ended in \"%s\", not \"%s\"", watched ? qPrintable(watched->state) : "(deleted)",
                 qPrintable(expectState));
        return nullptr;
    }
    return watched;
}

void TestUpdate::versionsCompareByTheirLeadingNumbers_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("newer");
    QTest::newRow("next patch, with a V") << "V0.6.1" << "0.6.0" << true;
    QTest::newRow("missing part is 0") << "0.6" << "0.6.0" << false;
    QTest::newRow("beta ignored from the letters on") << "0.6.0-beta2" << "0.6.0" << false;
    QTest::newRow("fourth part") << "0.6.0.1" << "0.6.0" << true;
    QTest::newRow("plus part") << "0.6.0+1" << "0.6.0" << true;
    QTest::newRow("dash number") << "1.2.3-4" << "1.2.3" << true;
    QTest::newRow("numbers, not text") << "0.10.0" << "0.9.9" << true;
    QTest::newRow("older") << "0.5.9" << "0.6.0" << false;
    QTest::newRow("empty piece stops") << "1..2" << "1.0.1" << false;
    QTest::newRow("a word is nothing") << "beta" << "0.6.0" << false;
    QTest::newRow("spaces trimmed") << "  v1.0 " << "0.9" << true;
    QTest::newRow("out of range stops") << "0.6.99999999999" << "0.6.0" << false;
    QTest::newRow("equal") << "0.6.0" << "0.6.0" << false;
}

void TestUpdate::versionsCompareByTheirLeadingNumbers()
{
    QFETCH(QString, candidate);
    QFETCH(QString, current);
    QFETCH(bool, newer);
    QCOMPARE(Update::isNewer(candidate, current), newer);
}

void TestUpdate::theFeedIsReadWithWrongTypesAsEmpty_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("summary");
    QTest::newRow("whole") << QByteArray(R"({"version":"0.7.0","released":"d","page":"p","notes":"n",
        "downloads":{"linux-deb":"https://x/a.deb"},"sha256":{"linux-deb":"AB"},"other":1})")
                           << true << "0.7.0|d|p|n|linux-deb=https://x/a.deb|linux-deb=AB";
    QTest::newRow("downloads a string") << QByteArray(R"({"version":"1","downloads":"x"})") << true << "1|||||";
    QTest::newRow("wrong types") << QByteArray(R"({"version":"1","notes":5,"sha256":{"linux-deb":7}})") << true
                                 << "1|||||linux-deb=";
    QTest::newRow("no version") << QByteArray(R"({"released":"d"})") << false << "old";
    QTest::newRow("version a number") << QByteArray(R"({"version":1})") << false << "old";
    QTest::newRow("an array") << QByteArray(R"([{"version":"1"}])") << false << "old";
    QTest::newRow("not JSON") << QByteArray("<html>") << false << "old";
}

void TestUpdate::theFeedIsReadWithWrongTypesAsEmpty()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QString, summary);
    Release release;
    release.version = QStringLiteral("old");
    QString error = QStringLiteral("untouched");
    QCOMPARE(Update::parseRelease(bytes, release, error), ok);
    QCOMPARE(error, ok ? QStringLiteral("untouched") : QStringLiteral("The update information could not be read."));
    const auto pairs = [](const QMap<QString, QString> &map) {
        QStringList out;
        for (auto it = map.begin(); it != map.end(); ++it)
            out << it.key() + '=' + it.value();
        return out.join(',');
    };
    const QString read = ok ? QStringList{release.version, release.released, release.page, release.notes,
                                          pairs(release.downloads), pairs(release.sha256)}.join('|')
                            : release.version;
    QCOMPARE(read, summary);
}

void TestUpdate::theFeedAddressComesFromTheEnvironmentUnlessEmpty()
{
    qputenv("CORVASO_UPDATE_URL", "");
    QVERIFY2(Update::feedUrl().startsWith(QLatin1String("https://")), qPrintable(Update::feedUrl()));
    QVERIFY(Update::feedUrl().endsWith(QLatin1String("/corvaso-terminal/latest.json")));
    QVERIFY(Update::pageUrl().startsWith(QLatin1String("https://")));
    QVERIFY(Update::pageUrl().endsWith(QLatin1String("/corvaso-terminal/")));
    qunsetenv("CORVASO_UPDATE_URL");
    QVERIFY(Update::feedUrl().endsWith(QLatin1String("/corvaso-terminal/latest.json")));
    qputenv("CORVASO_UPDATE_URL", "http://127.0.0.1:1/feed");
    QCOMPARE(Update::feedUrl(), QStringLiteral("http://127.0.0.1:1/feed"));
}

void TestUpdate::aCheckReadsTheFeedAndNamesItself()
{
    QObject context;
    int calls = 0;
    Release got;
    Update::check(&context, [&](bool ok, const Release &release, const QString &error) {
        ++calls;
        QVERIFY2(ok, qPrintable(error));
        got = release;
    });
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 10000);
    QCOMPARE(got.version, QStringLiteral("0.7.0"));
    QCOMPARE(server.requests.size(), 1);
    QVERIFY2(server.requests.first().contains("\r\nUser-Agent: CorvasoTerminal/0.6.0\r\n"),
             server.requests.first().constData());
}

void TestUpdate::aCheckThatCannotReachTheServerSaysSo()
{
    QObject context;
    QStringList errors;
    qputenv("CORVASO_UPDATE_URL", server.url(QStringLiteral("/missing.json")).toUtf8());
    Update::check(&context, [&](bool ok, const Release &, const QString &error) { errors << (ok ? "ok" : error); });
    server.answers.insert(QStringLiteral("/bad.json"), {200, "{\"version\": \"\"}"});
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 10000);
    QVERIFY2(errors.first().startsWith(QStringLiteral("Could not reach the Corvaso Terminal website: ")),
             qPrintable(errors.first()));
    qputenv("CORVASO_UPDATE_URL", server.url(QStringLiteral("/bad.json")).toUtf8());
    Update::check(&context, [&](bool ok, const Release &, const QString &error) { errors << (ok ? "ok" : error); });
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 2, 10000);
    QCOMPARE(errors.last(), QStringLiteral("The update information could not be read."));
}

void TestUpdate::aCheckWhoseContextIsGoneReportsNothing()
{
    int calls = 0;
    {
        QObject context;
        Update::check(&context, [&](bool, const Release &, const QString &) { ++calls; });
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 10000);
    QTest::qWait(200);
    QCOMPARE(calls, 0);
}

void TestUpdate::aNewerReleaseIsOfferedWithItsNotesAndEscapedTexts()
{
    server.answers.insert(QStringLiteral("/latest.json"),
                          {200, feed({{"version", "0.7.0<b>"}, {"released", "1 <i>May</i>"}, {"notes", "  Line one.\n"}})});
    QDialog *dialog = runDialog(true, QStringLiteral("available"));
    QVERIFY(dialog);
    QCOMPARE(dialog->objectName(), QStringLiteral("updateDialog"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Corvaso Terminal Updates"));
    QVERIFY(dialog->isVisible());
    auto *message = dialog->findChild<QLabel *>();
    QCOMPARE(message->text(), QStringLiteral("<b>Corvaso Terminal 0.7.0&lt;b&gt; is available.</b><br>You have version 0.6.0. "
                                             "The new version was released on 1 &lt;i&gt;May&lt;/i&gt;.<br><br>This copy was "
                                             "not installed from a package, so Update Now opens the download page."));
    auto *notes = dialog->findChild<QPlainTextEdit *>();
    QVERIFY(notes->isVisible());
    QCOMPARE(notes->toPlainText(), QStringLiteral("Line one."));
    QCOMPARE(buttonTexts(dialog), (QStringList{"Update Now", "Not Now", "Skip This Version"}));
    buttonNamed(dialog, QStringLiteral("Not Now"))->click();
    QTRY_VERIFY(!window->findChild<QDialog *>(QStringLiteral("updateDialog")));
}

void TestUpdate::blankNotesAndNoDateLeaveThemOut()
{
    server.answers.insert(QStringLiteral("/latest.json"),
                          {200, QJsonDocument(QJsonObject{{"version", "0.7.0"}, {"notes", " \n\t "}}).toJson()});
    QDialog *dialog = runDialog(true, QStringLiteral("available"));
    QVERIFY(dialog);
    QVERIFY(!dialog->findChild<QPlainTextEdit *>()->isVisible());
    QVERIFY(dialog->findChild<QLabel *>()->text().contains(QStringLiteral("You have version 0.6.0.<br><br>This copy")));
    dialog->close();
}

void TestUpdate::theSameVersionIsUpToDate()
{
    server.answers.insert(QStringLiteral("/latest.json"), {200, feed({{"version", "0.6.0"}})});
    QDialog *dialog = runDialog(true, QStringLiteral("uptodate"));
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel *>()->text(), QStringLiteral("You have the latest version (0.6.0)."));
    QCOMPARE(buttonTexts(dialog), QStringList{"Close"});
    QVERIFY(dialog->findChild<QDialogButtonBox *>()->isEnabled());
    QVERIFY(!dialog->findChild<QPlainTextEdit *>()->isVisible());
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
    QTRY_VERIFY(!window->findChild<QDialog *>(QStringLiteral("updateDialog")));
}

void TestUpdate::aFailedCheckIsShownOnlyWhenAskedFor()
{
    server.answers.insert(QStringLiteral("/latest.json"), {500, "broken"});
    QDialog *dialog = runDialog(true, QStringLiteral("failed"));
    QVERIFY(dialog);
    QVERIFY2(dialog->findChild<QLabel *>()->text().startsWith(
                 QStringLiteral("Corvaso Terminal could not check for a new version.\nCould not reach the Corvaso "
                                "Terminal website: ")),
             qPrintable(dialog->findChild<QLabel *>()->text()));
    dialog->close();
    QTRY_VERIFY(!window->findChild<QDialog *>(QStringLiteral("updateDialog")));

    auto *automatic = new UpdateDialog(window.get(), false);
    const QPointer<QDialog> watched(automatic);
    automatic->start();
    QVERIFY(!automatic->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!watched, 10000);
}

void TestUpdate::aSkippedVersionIsOfferedOnlyWhenAskedFor()
{
    QJsonObject global = window->config.globals();
    global.insert("skippedVersion", "0.7.0");
    window->config.root.insert("global", global);
    auto *automatic = new UpdateDialog(window.get(), false);
    const QPointer<QDialog> watched(automatic);
    bool everShown = false;
    automatic->start();
    const QDeadlineTimer deadline(10000);
    while (watched && !deadline.hasExpired()) {
        everShown = everShown || watched->isVisible();
        QTest::qWait(10);
    }
    QVERIFY(!watched);
    QVERIFY(!everShown);
    QDialog *dialog = runDialog(true, QStringLiteral("available"));
    QVERIFY(dialog);
    dialog->close();
}

void TestUpdate::skippingAndTheCheckBoxAreSavedAtOnce()
{
    QDialog *dialog = runDialog(true, QStringLiteral("available"));
    QVERIFY(dialog);
    auto *box = dialog->findChild<QCheckBox *>();
    QCOMPARE(box->text(), QStringLiteral("Check for new versions once a day"));
    QVERIFY(box->isChecked());
    box->click();
    const auto saved = [this] {
        QFile file(profile.filePath(QStringLiteral("settings.json")));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object().value("global").toObject()
                                              : QJsonObject();
    };
    QCOMPARE(saved().value("updateNotifications"), QJsonValue(false));
    buttonNamed(dialog, QStringLiteral("Skip This Version"))->click();
    QTRY_VERIFY(!window->findChild<QDialog *>(QStringLiteral("updateDialog")));
    QCOMPARE(saved().value("skippedVersion"), QJsonValue("0.7.0"));

    // The next dialog starts with the box as it was left.
    auto *next = new UpdateDialog(window.get(), true);
    QVERIFY(!next->findChild<QCheckBox *>()->isChecked());
    delete next;
}

void TestUpdate::updateNowOnAnUnpackagedCopyOpensOnlySecurePages_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("opened");
    QTest::newRow("https page") << "https://example.org/r" << "https://example.org/r";
    QTest::newRow("http page") << "http://example.org/r" << Update::pageUrl();
    QTest::newRow("upper-case scheme") << "HTTPS://example.org/r" << Update::pageUrl();
    QTest::newRow("no page") << "" << Update::pageUrl();
}

void TestUpdate::updateNowOnAnUnpackagedCopyOpensOnlySecurePages()
{
    QFETCH(QString, page);
    QFETCH(QString, opened);
    server.answers.insert(QStringLiteral("/latest.json"), {200, feed({{"page", page}})});
    QDialog *dialog = runDialog(true, QStringLiteral("available"));
    QVERIFY(dialog);
    buttonNamed(dialog, QStringLiteral("Update Now"))->click();
    QCOMPARE(browser.opened, QStringList{opened});
    QTRY_VERIFY(!window->findChild<QDialog *>(QStringLiteral("updateDialog")));
}

void TestUpdate::closingTheDialogWhileCheckingDropsTheResult()
{
    server.answers.insert(QStringLiteral("/latest.json"), {200, feed()});
    auto *dialog = new UpdateDialog(window.get(), true);
    const QPointer<UpdateDialog> watched(dialog);
    dialog->start();
    QCOMPARE(dialog->state, QStringLiteral("checking"));
    QCOMPARE(dialog->findChild<QLabel *>()->text(), QStringLiteral("Checking for a new version…"));
    dialog->close();
    QTRY_VERIFY(!watched);
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 10000);
    QTest::qWait(200);
    QVERIFY(!window->findChild<QDialog *>(QStringLiteral("updateDialog")));
    QVERIFY(!window->config.globals().contains("skippedVersion"));
}

void TestUpdate::theDailyCheckRunsAtMostOnceADay_data()
{
    QTest::addColumn<QJsonValue>("notifications");
    QTest::addColumn<qint64>("age");  // seconds since the last check; negative: in the future
    QTest::addColumn<bool>("openDialog");
    QTest::addColumn<bool>("checks");
    QTest::newRow("a day less a second") << QJsonValue() << 86399LL << false << false;
    QTest::newRow("a day") << QJsonValue() << 86400LL << false << true;
    QTest::newRow("never checked") << QJsonValue() << -1LL << false << true;
    QTest::newRow("in the future") << QJsonValue() << -3600LL << false << false;
    QTest::newRow("switched off") << QJsonValue(false) << 86400LL << false << false;
    QTest::newRow("not a bool counts as on") << QJsonValue("no") << 86400LL << false << true;
    QTest::newRow("a dialog still open") << QJsonValue() << 86400LL << true << false;
}

void TestUpdate::theDailyCheckRunsAtMostOnceADay()
{
    QFETCH(QJsonValue, notifications);
    QFETCH(qint64, age);
    QFETCH(bool, openDialog);
    QFETCH(bool, checks);
    server.answers.insert(QStringLiteral("/latest.json"), {200, feed()});
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QJsonObject global = window->config.globals();
    if (!notifications.isUndefined() && !notifications.isNull())
        global.insert("updateNotifications", notifications);
    if (age == -1)
        global.remove("lastUpdateCheck");
    else
        global.insert("lastUpdateCheck", double(now - age));
    window->config.root.insert("global", global);
    const QJsonValue before = global.value("lastUpdateCheck");
    QPointer<QDialog> left;
    if (openDialog)
        left = new UpdateDialog(window.get(), true);  // never started: only its name counts
    window->checkForUpdates(false);
    const qint64 stamp = qint64(window->config.globals().value("lastUpdateCheck").toDouble());
    if (checks) {
        QVERIFY(stamp >= now && stamp <= now + 5);
        QTRY_VERIFY_WITH_TIMEOUT(server.requests.size() == 1, 10000);
        auto *automatic = window->findChild<UpdateDialog *>(QStringLiteral("updateDialog"));
        QVERIFY(automatic);
        QTRY_COMPARE_WITH_TIMEOUT(automatic->state, QStringLiteral("available"), 10000);
        QVERIFY(automatic->isVisible());
        automatic->close();
    } else {
        QCOMPARE(window->config.globals().value("lastUpdateCheck"), before);
        QTest::qWait(100);
        QCOMPARE(server.requests.size(), 0);
    }
    delete left;
}

void TestUpdate::anUnpackagedCopyInstallsNothing()
{
    QCOMPARE(Update::installKind(), InstallKind::Manual);
    Release release;
    release.version = QStringLiteral("0.7.0");
    release.downloads.insert(QStringLiteral("linux-deb"), server.url(QStringLiteral("/p.deb")));
    release.sha256.insert(QStringLiteral("linux-deb"), QStringLiteral("00"));
    QStringList results;
    QObject context;
    Update::install(&context, release, [&](bool ok, const QString &text) { results << (ok ? "ok" : text); });
    QCOMPARE(results, QStringList{"The new version has no package for this kind of installation."});
    QCOMPARE(server.requests.size(), 0);
}

// Runs the installed-copy tests of tst_update_installed.h as /usr/bin/corvaso-terminal,
// in a private mount namespace where dpkg also lists the package.
void TestUpdate::anInstalledCopyUpdatesOnlyAVerifiedPackageThroughPkexec()
{
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        QSKIP("unshare is missing");
    if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty())
        QSKIP("dpkg-deb is missing");
    QTemporaryDir scratch;
    QVERIFY(QDir().mkpath(scratch.filePath("bin")) && QDir().mkpath(scratch.filePath("info")));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), scratch.filePath("bin/corvaso-terminal")));
    QFile list(scratch.filePath("info/corvaso-terminal.list"));
    QVERIFY(list.open(QIODevice::WriteOnly) && list.write("/usr/bin/corvaso-terminal\n") > 0);
    list.close();
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVASO_TEST_INSTALLED"), QStringLiteral("1"));
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(QStringLiteral("unshare"),
                {"-m", "sh", "-c",
                 "mount -t overlay overlay -o \"lowerdir=$1:/usr/bin\" /usr/bin"
                 " && mount -t overlay overlay -o \"lowerdir=$2:/var/lib/dpkg/info\" /var/lib/dpkg/info"
                 " || exit 77; exec /usr/bin/corvaso-terminal",
                 "sh", scratch.filePath("bin"), scratch.filePath("info")});
    if (!inner.waitForFinished(120000)) {
        inner.kill();
        inner.waitForFinished(5000);
        QFAIL("The installed copy's tests did not finish within 120 s");
    }
    const QByteArray output = inner.readAll();
    if (inner.exitCode() == 77)
        QSKIP(qPrintable("No private mount namespace with overlays here: " + QString::fromLocal8Bit(output)));
    if (inner.exitStatus() != QProcess::NormalExit || inner.exitCode() != 0)
        qWarning("%s", output.constData());
    QVERIFY(inner.exitStatus() == QProcess::NormalExit && inner.exitCode() == 0);
    QVERIFY2(output.contains("Totals: ") && output.contains(" 0 failed"), output.constData());
}

// The tests that need a copy installed from the Debian package: run by main() as
// /usr/bin/corvaso-terminal inside the private mount namespace set up above.
class TestInstalledUpdate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void onlyAVerifiedPackageOfTheOfferedVersionIsInstalled_data();
    void onlyAVerifiedPackageOfTheOfferedVersionIsInstalled();
    void withoutPkexecNothingRuns();
    void theDialogInstallsAndOffersARestart();
    void theDialogShowsWhyInstallingFailed();

private:
    QByteArray package(const QString &version);
    QString record() const { return scratch.filePath(QStringLiteral("pkexec.txt")); }

    QTemporaryDir scratch;
    HttpServer server;
    QByteArray current;  // the package of the version on offer
    QByteArray older;
    QByteArray path;     // PATH with the stand-ins first
};

QByteArray TestInstalledUpdate::package(const QString &version)
{
    const QString root = scratch.filePath(QStringLiteral("deb-") + version);
    QDir().mkpath(root + QStringLiteral("/DEBIAN"));
    QFile control(root + QStringLiteral("/DEBIAN/control"));
    if (!control.open(QIODevice::WriteOnly))
        return {};
    control.write(QStringLiteral("Package: corvaso-terminal\nVersion: %1\nArchitecture: all\nMaintainer: Tests <t@example.org>\n"
                                 "Description: test package\n")
                      .arg(version)
                      .toUtf8());
    control.close();
    const QString deb = root + QStringLiteral(".deb");
    QProcess build;
    build.start(QStringLiteral("dpkg-deb"), {QStringLiteral("--build"), root, deb});
    if (!build.waitForFinished(30000) || build.exitCode() != 0)
        return {};
    QFile file(deb);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestInstalledUpdate::initTestCase()
{
    QCOMPARE(QCoreApplication::applicationFilePath(), QStringLiteral("/usr/bin/corvaso-terminal"));
    QCOMPARE(Update::installKind(), InstallKind::Debian);
    QVERIFY(server.start());
    current = package(QStringLiteral("0.7.0"));
    older = package(QStringLiteral("0.6.9"));
    QVERIFY(!current.isEmpty() && !older.isEmpty());
    const QString bin = scratch.filePath(QStringLiteral("standins"));
    QVERIFY(QDir().mkpath(bin));
    const auto script = [&bin](const QString &name, const QByteArray &body) {
        QFile file(bin + QLatin1Char('/') + name);
        return file.open(QIODevice::WriteOnly) && file.write("#!/bin/sh\n" + body) > 0
            && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    QVERIFY(script("pkexec", "printf '%s\\n' \"$@\" > \"$UPDATE_RECORD\"\n"
                             "[ -n \"$PKEXEC_EXIT\" ] && exit \"$PKEXEC_EXIT\"\nexec \"$@\"\n"));
    QVERIFY(script("apt-get", "printf '%s\\n' \"$@\" > \"$UPDATE_RECORD.apt\"\nexit \"${APT_EXIT:-0}\"\n"));
    path = QFile::encodeName(bin) + ':' + qgetenv("PATH");
    qputenv("UPDATE_RECORD", QFile::encodeName(record()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("cache"))));
}

void TestInstalledUpdate::init()
{
    qputenv("PATH", path);
    qunsetenv("PKEXEC_EXIT");
    qunsetenv("APT_EXIT");
    QFile::remove(record());
    QFile::remove(record() + QStringLiteral(".apt"));
    server.requests.clear();
    server.answers.insert(QStringLiteral("/corvaso-terminal_0.7.0_all.deb"), {200, current});
    server.answers.insert(QStringLiteral("/old.deb"), {200, older});
}

void TestInstalledUpdate::cleanup()
{
    qputenv("PATH", path);
}

void TestInstalledUpdate::onlyAVerifiedPackageOfTheOfferedVersionIsInstalled_data()
{
    QTest::addColumn<QString>("address");  // a path on the test server, or a whole address
    QTest::addColumn<QString>("hash");     // "good": the package's own
    QTest::addColumn<QByteArray>("pkexecExit");
    QTest::addColumn<QByteArray>("aptExit");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("downloads");
    const QString deb = QStringLiteral("/corvaso-terminal_0.7.0_all.deb");
    QTest::newRow("installed") << deb << "good" << QByteArray() << QByteArray() << "ok" << true;
    QTest::newRow("hash in upper case with spaces") << deb << " GOOD " << QByteArray() << QByteArray() << "ok" << true;
    QTest::newRow("no package for the kind") << "" << "good" << QByteArray() << QByteArray()
                                             << "The new version has no package for this kind of installation." << false;
    QTest::newRow("address without a file name") << "/" << "good" << QByteArray() << QByteArray() << "Bad download address."
                                                 << false;
    QTest::newRow("plain http to another host")
        << "http://192.0.2.1/corvaso-terminal_0.7.0_all.deb" << "good" << QByteArray() << QByteArray()
        << "The package address does not use https, so it is not downloaded." << false;
    QTest::newRow("no checksum") << deb << "" << QByteArray() << QByteArray()
                                 << "The update information gives no checksum for the package, so it is not installed."
                                 << false;
    QTest::newRow("damaged") << deb << "00" << QByteArray() << QByteArray()
                             << "The download is damaged (checksum does not match). Try again later." << true;
    QTest::newRow("another version") << "/old.deb" << "good" << QByteArray() << QByteArray()
                                     << "The downloaded package is version 0.6.9, not the 0.7.0 on offer; it was not installed."
                                     << true;
    QTest::newRow("download failed") << "/gone.deb" << "00" << QByteArray() << QByteArray() << "The download failed: "
                                     << true;
    QTest::newRow("password dialog dismissed")
        << deb << "good" << QByteArray("126") << QByteArray()
        << "Installing was cancelled (no administrator password given)." << true;
    QTest::newRow("not authorised or no apt-get")
        << deb << "good" << QByteArray("127") << QByteArray()
        << "pkexec could not run apt-get as administrator (exit status 127)." << true;
    QTest::newRow("apt-get fails") << deb << "good" << QByteArray() << QByteArray("100")
                                   << "apt-get could not install the package (exit status 100)." << true;
}

void TestInstalledUpdate::onlyAVerifiedPackageOfTheOfferedVersionIsInstalled()
{
    QFETCH(QString, address);
    QFETCH(QString, hash);
    QFETCH(QByteArray, pkexecExit);
    QFETCH(QByteArray, aptExit);
    QFETCH(QString, result);
    QFETCH(bool, downloads);
    if (!pkexecExit.isEmpty())
        qputenv("PKEXEC_EXIT", pkexecExit);
    if (!aptExit.isEmpty())
        qputenv("APT_EXIT", aptExit);
    const QByteArray served = address == QLatin1String("/old.deb") ? older : current;
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(served, QCryptographicHash::Sha256).toHex());
    Release release;
    release.version = QStringLiteral("0.7.0");
    if (!address.isEmpty())
        release.downloads.insert(QStringLiteral("linux-deb"), address.startsWith('/') ? server.url(address) : address);
    release.sha256.insert(QStringLiteral("linux-deb"), QString(hash).replace(QStringLiteral("good"), digest)
                                                           .replace(QStringLiteral("GOOD"), digest.toUpper()));
    QStringList results;
    QObject context;
    Update::install(&context, release, [&](bool ok, const QString &text) { results << (ok ? "ok" : text); });
    QTRY_VERIFY_WITH_TIMEOUT(!results.isEmpty(), 20000);
    QTest::qWait(50);
    QCOMPARE(results.size(), 1);
    QVERIFY2(results.first().startsWith(result), qPrintable(results.first()));
    QCOMPARE(server.requests.size(), downloads ? 1 : 0);

    const bool ranPkexec = QFile::exists(record());
    QCOMPARE(ranPkexec, result == QLatin1String("ok") || !pkexecExit.isEmpty() || !aptExit.isEmpty());
    if (!ranPkexec)
        return;
    QFile recorded(record());
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    const QStringList arguments = QString::fromUtf8(recorded.readAll()).split('\n', Qt::SkipEmptyParts);
    const QString saved = QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
        + QStringLiteral("/updates/corvaso-terminal_0.7.0_all.deb");
    QCOMPARE(arguments, (QStringList{"apt-get", "install", "-y", saved}));
    QFile package(saved);
    QVERIFY(package.open(QIODevice::ReadOnly));
    QCOMPARE(package.readAll(), current);
    QCOMPARE(QFile::exists(record() + QStringLiteral(".apt")), pkexecExit.isEmpty());
}

void TestInstalledUpdate::withoutPkexecNothingRuns()
{
    qputenv("PATH", qgetenv("PATH").mid(qgetenv("PATH").indexOf(':') + 1));
    if (!QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty())
        QSKIP("pkexec is installed on this system");
    Release release;
    release.version = QStringLiteral("0.7.0");
    release.downloads.insert(QStringLiteral("linux-deb"), server.url(QStringLiteral("/corvaso-terminal_0.7.0_all.deb")));
    release.sha256.insert(QStringLiteral("linux-deb"),
                          QString::fromLatin1(QCryptographicHash::hash(current, QCryptographicHash::Sha256).toHex()));
    QStringList results;
    QObject context;
    Update::install(&context, release, [&](bool ok, const QString &text) { results << (ok ? "ok" : text); });
    QTRY_VERIFY_WITH_TIMEOUT(!results.isEmpty(), 20000);
    QVERIFY2(results.first().startsWith(QStringLiteral("Could not run pkexec: ")), qPrintable(results.first()));
    QVERIFY(!QFile::exists(record()));
}

void TestInstalledUpdate::theDialogInstallsAndOffersARestart()
{
    QTemporaryDir profile;
    MainWindow window(profile.path(), false);
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(current, QCryptographicHash::Sha256).toHex());
    server.answers.insert(
        QStringLiteral("/latest.json"),
        {200, QJsonDocument(QJsonObject{{"version", "0.7.0"},
                                        {"downloads", QJsonObject{{"linux-deb", server.url("/corvaso-terminal_0.7.0_all.deb")}}},
                                        {"sha256", QJsonObject{{"linux-deb", digest}}}})
                  .toJson()});
    qputenv("CORVASO_UPDATE_URL", server.url(QStringLiteral("/latest.json")).toUtf8());
    auto *dialog = new UpdateDialog(&window, true);
    dialog->start();
    QTRY_COMPARE_WITH_TIMEOUT(dialog->state, QStringLiteral("available"), 10000);
    QVERIFY(dialog->findChild<QLabel *>()->text().endsWith(
        QStringLiteral("Update Now downloads the new package and installs it. You will be asked for your password.")));
    buttonNamed(dialog, QStringLiteral("Update Now"))->click();
    QCOMPARE(dialog->state, QStringLiteral("installing"));
    QCOMPARE(dialog->findChild<QLabel *>()->text(), QStringLiteral("Downloading and installing Corvaso Terminal 0.7.0…"));
    QCOMPARE(buttonTexts(dialog), QStringList{"Close"});
    QVERIFY(!dialog->findChild<QDialogButtonBox *>()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(dialog->state, QStringLiteral("installed"), 20000);
    QCOMPARE(dialog->findChild<QLabel *>()->text(),
             QStringLiteral("Corvaso Terminal 0.7.0 is installed. Restart Corvaso Terminal to use it."));
    QStringList shown = buttonTexts(dialog);
    shown.sort();
    QCOMPARE(shown, (QStringList{"Close", "Restart Now"}));
    QVERIFY(dialog->findChild<QDialogButtonBox *>()->isEnabled());
    dialog->close();
}

void TestInstalledUpdate::theDialogShowsWhyInstallingFailed()
{
    QTemporaryDir profile;
    MainWindow window(profile.path(), false);
    server.answers.insert(QStringLiteral("/latest.json"),
                          {200, QJsonDocument(QJsonObject{{"version", "0.7.0"},
                                                          {"downloads", QJsonObject{{"linux-deb", server.url("/p.deb")}}}})
                                    .toJson()});
    qputenv("CORVASO_UPDATE_URL", server.url(QStringLiteral("/latest.json")).toUtf8());
    auto *dialog = new UpdateDialog(&window, true);
    dialog->start();
    QTRY_COMPARE_WITH_TIMEOUT(dialog->state, QStringLiteral("available"), 10000);
    buttonNamed(dialog, QStringLiteral("Update Now"))->click();
    QCOMPARE(dialog->state, QStringLiteral("failed"));
    QCOMPARE(dialog->findChild<QLabel *>()->text(),
             QStringLiteral("The update could not be installed.\nThe update information gives no checksum for the "
                            "package, so it is not installed."));
    QVERIFY(dialog->findChild<QDialogButtonBox *>()->isEnabled());
    QVERIFY(!QFile::exists(record()));
    dialog->close();
}


int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    if (qEnvironmentVariableIsSet("CORVASO_TEST_INSTALLED")) {
        TestInstalledUpdate installed;
        return QTest::qExec(&installed, QStringList{QCoreApplication::arguments().value(0)});
    }
    TestUpdate test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_update.moc"

// The release feed, the version comparison, the update dialog and the installer. The
// feed and packages come from an HTTP server on 127.0.0.1; the installer's pkexec and
// apt-get are stand-ins first on PATH, and the installed copy is faked in a private
// mount namespace, so nothing on this system is ever installed. Hosts that drip their
// answer a byte at a time come from the BBS tests' list server.
#include "../bbs/list_server.h"
#include "http_server.h"
#include "tools_fixture.h"
#include "modal_driver.h"

#include "tools/tools_controller.h"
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
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Gives a complete, valid feed. Keys in `extra` replace the defaults of the same name, so
// {"version": "0.6.0"} changes the version alone. A key cannot be taken out this way; tests that
// need one missing build their own object.
QByteArray feed(const QJsonObject &extra = {})
{
    QJsonObject object{{"version", "0.7.0"}, {"released", "2026-12-01"}, {"notes", "Faster.\n"}, {"page", "https://example.org/r"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson();
}

// Matches the exact text among visible buttons, so a hidden one cannot be clicked by mistake.
// Gives null when there is none, and the callers click the result directly.
QPushButton *buttonNamed(QDialog *dialog, const QString &text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text() == text && button->isVisible())
            return button;
    return nullptr;
}

// The order is the button box's own and can depend on the platform's layout, so a test that does
// not care about it sorts the list first.
QStringList buttonTexts(QDialog *dialog)
{
    QStringList texts;
    for (QAbstractButton *button : dialog->findChild<QDialogButtonBox *>()->buttons())
        texts << button->text();
    return texts;
}

// Requests the program has made and not yet seen answered.
qsizetype openRequests()
{
    // Finds the replies that have the application object as an ancestor. An aborted reply counts
    // as finished, so a count of 0 means that nothing is still under way, whether it was answered
    // or cancelled.
    const QList<QNetworkReply *> replies = qApp->findChildren<QNetworkReply *>();
    return std::count_if(replies.begin(), replies.end(), [](const QNetworkReply *reply) { return !reply->isFinished(); });
}

}  // namespace

// Receives the pages "Update Now" opens instead of a browser.
class Browser : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public Q_SLOTS:
    // Called by name through QDesktopServices, so it has to stay a slot called "open" that takes a
    // QUrl.
    void open(const QUrl &url) { opened << url.toString(); }
};

// Tests of the copy as built, which belongs to no package. init() points the program at a working
// feed on the local server; a test then changes the answer, runs a check or a dialog, and looks at
// the dialog, the saved settings and the requests the server received.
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
    void aFeedOverOneMebibyteIsRefusedWithAMessage_data();
    void aFeedOverOneMebibyteIsRefusedWithAMessage();
    void aFeedSentTooSlowlyFailsNamingItsHost();
    void longNotesAreShownWholeInLinesThatWrapQuickly_data();
    void longNotesAreShownWholeInLinesThatWrapQuickly();
    void aLongVersionAndDateAreShortenedInTheMessage();
    void updateNowOnAnUnpackagedCopyOpensOnlySecurePages_data();
    void updateNowOnAnUnpackagedCopyOpensOnlySecurePages();
    void closingTheDialogWhileCheckingDropsTheResult();
    void theDailyCheckRunsAtMostOnceADay_data();
    void theDailyCheckRunsAtMostOnceADay();
    void anUnpackagedCopyInstallsNothing();
    void anInstalledCopyUpdatesOnlyAVerifiedPackageThroughPkexec();

private:
    // Used wherever a test wants a dialog whose check is over. Tests of the checking phase itself,
    // or of a dialog that removes itself, create an UpdateDialog directly.
    QDialog *runDialog(bool interactive, const QString &expectState);

    HttpServer server;
    // The window's settings folder, shared by the tests; init() removes settings.json from it
    // before each one.
    QTemporaryDir profile;
    std::unique_ptr<MainWindow> window;
    Browser browser;
};

// Both schemes lead to `browser`, so a page opened over plain http would be recorded too. The test
// of secure pages relies on that, and no real browser starts.
void TestUpdate::initTestCase()
{
    QVERIFY(server.start());
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
}

// Undoes what the previous test changed: time limits, server answers, recorded requests and the
// feed address. The window comes last, so that it starts without a settings file and with the
// local feed address already in place.
void TestUpdate::init()
{
    Update::setLimits({});
    server.answers.clear();
    server.requests.clear();
    browser.opened.clear();
    server.answers.insert(QStringLiteral("/latest.json"), {200, feed()});
    qputenv("CORVASO_UPDATE_URL", server.url(QStringLiteral("/latest.json")).toUtf8());
    QFile::remove(profile.filePath(QStringLiteral("settings.json")));
    window = std::make_unique<MainWindow>(profile.path(), false);
}

// The update dialogs are children of the window, so one left open by a failed test goes with it.
void TestUpdate::cleanup()
{
    window.reset();
}

// The started dialog once its check ended in `expectState`, else null (with a warning).
QDialog *TestUpdate::runDialog(bool interactive, const QString &expectState)
{
    auto *dialog = new UpdateDialog(window.get(), interactive);
    // A dialog may delete itself while events run, as an automatic one does after a failed check,
    // so it is watched through a QPointer and never read without testing that first.
    const QPointer<UpdateDialog> watched(dialog);
    dialog->start();
    // A dialog still checking after 10 seconds leaves the loop as well; its state then differs
    // from the expected one and the caller gets null.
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

// Together the rows fix the rule: a version is a row of numbers compared from the left, a missing
// number counts as 0, and reading stops at the first piece that is not a number.
void TestUpdate::versionsCompareByTheirLeadingNumbers_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("newer");
    QTest::newRow("next patch, with a V") << "V0.6.1" << "0.6.0" << true;
    QTest::newRow("missing part is 0") << "0.6" << "0.6.0" << false;
    // Reading stops at "beta2", so 0.6.0 is compared with 0.6.0. Were the 2 counted as a fourth
    // part, a beta would pass for newer than its own release.
    QTest::newRow("beta ignored from the letters on") << "0.6.0-beta2" << "0.6.0" << false;
    QTest::newRow("fourth part") << "0.6.0.1" << "0.6.0" << true;
    QTest::newRow("plus part") << "0.6.0+1" << "0.6.0" << true;
    QTest::newRow("dash number") << "1.2.3-4" << "1.2.3" << true;
    // As text "10" sorts before "9"; as numbers 10 is greater than 9.
    QTest::newRow("numbers, not text") << "0.10.0" << "0.9.9" << true;
    QTest::newRow("older") << "0.5.9" << "0.6.0" << false;
    // The empty piece ends the reading after the 1, so this is 1.0.0 against 1.0.1. Skipping the
    // gap would give 1.2, which would be newer.
    QTest::newRow("empty piece stops") << "1..2" << "1.0.1" << false;
    QTest::newRow("a word is nothing") << "beta" << "0.6.0" << false;
    QTest::newRow("spaces trimmed") << "  v1.0 " << "0.9" << true;
    // 99999999999 does not fit a 32-bit int, so reading ends after 0.6, which equals 0.6.0.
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

// The summary is version, released, page, notes, downloads, sha256 and signature joined by "|",
// the last three as key=value pairs. For a refused feed it is the version that was in the object
// before the call.
void TestUpdate::theFeedIsReadWithWrongTypesAsEmpty_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("summary");
    // The key "other" is unknown and is passed over without an error.
    QTest::newRow("whole") << QByteArray(R"({"version":"0.7.0","released":"d","page":"p","notes":"n",
        "downloads":{"linux-deb":"https://x/a.deb"},"sha256":{"linux-deb":"AB"},"signature":{"linux-deb":"a.deb.sig"},
        "other":1})") << true << "0.7.0|d|p|n|linux-deb=https://x/a.deb|linux-deb=AB|linux-deb=a.deb.sig";
    QTest::newRow("without a signature, as older feeds")
        << QByteArray(R"({"version":"0.7.0","downloads":{"linux-deb":"https://x/a.deb"},"sha256":{"linux-deb":"AB"}})")
        << true << "0.7.0||||linux-deb=https://x/a.deb|linux-deb=AB|";
    // A map given as a string reads as an empty map, and the feed as a whole is still accepted.
    QTest::newRow("downloads a string") << QByteArray(R"({"version":"1","downloads":"x"})") << true << "1||||||";
    // Wrong types differ by level: notes as a number and signature as a string become empty, while
    // a number inside sha256 keeps its key with an empty value, hence "linux-deb=".
    QTest::newRow("wrong types") << QByteArray(R"({"version":"1","notes":5,"sha256":{"linux-deb":7},"signature":"s"})")
                                 << true << "1|||||linux-deb=|";
    // The version is the one thing a feed must have, as text, in an object at the top level. The
    // four rows from here on each break that in another way.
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
    // Marker values show what the parser leaves alone: the error text on success, and the version
    // already held on failure.
    release.version = QStringLiteral("old");
    QString error = QStringLiteral("untouched");
    QCOMPARE(Update::parseRelease(bytes, release, error), ok);
    QCOMPARE(error, ok ? QStringLiteral("untouched") : QStringLiteral("The update information could not be read."));
    // QMap iterates in key order, so the joined text does not depend on the order in the feed.
    const auto pairs = [](const QMap<QString, QString> &map) {
        QStringList out;
        for (auto it = map.begin(); it != map.end(); ++it)
            out << it.key() + '=' + it.value();
        return out.join(',');
    };
    const QString read = ok ? QStringList{release.version, release.released, release.page, release.notes,
                                          pairs(release.downloads), pairs(release.sha256), pairs(release.signature)}
                                  .join('|')
                            : release.version;
    QCOMPARE(read, summary);
}

void TestUpdate::theFeedAddressComesFromTheEnvironmentUnlessEmpty()
{
    // Set but empty has to act like not set at all, which is tried further down with qunsetenv().
    // A value that is not empty is then used exactly as given. init() sets the variable again for
    // the next test.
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
    // The line breaks on both sides make this a match of the whole header line. It names the
    // running version, 0.6.0, so this text and others in these tests follow the program's version
    // number.
    QVERIFY2(server.requests.first().contains("\r\nUser-Agent: CorvasoTerminal/0.6.0\r\n"),
             server.requests.first().constData());
}

void TestUpdate::aCheckThatCannotReachTheServerSaysSo()
{
    QObject context;
    QStringList errors;
    // No answer is registered for this path, so the request fails at the server.
    qputenv("CORVASO_UPDATE_URL", server.url(QStringLiteral("/missing.json")).toUtf8());
    Update::check(&context, [&](bool ok, const Release &, const QString &error) { errors << (ok ? "ok" : error); });
    // A feed with an empty version is valid JSON but offers nothing, and is reported with the same
    // message as an unreadable one.
    server.answers.insert(QStringLiteral("/bad.json"), {200, "{\"version\": \"\"}"});
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 10000);
    // Just the fixed beginning is compared, because the rest is the network error's own text.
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
        // The context dies at the end of this block, before the event loop has run and so before
        // an answer can arrive. `calls` lives outside the block, so a late callback would still
        // have a valid counter to raise.
        QObject context;
        Update::check(&context, [&](bool, const Release &, const QString &) { ++calls; });
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 10000);
    // The zero below means something only after the reply has finished; before that, the callback
    // would simply not have been due.
    QTRY_COMPARE_WITH_TIMEOUT(openRequests(), 0, 10000);
    QCOMPARE(calls, 0);
}

// The label shows rich text, so markup from the feed has to be escaped or it would change the
// message. "0.7.0<b>" still reads as 0.7.0, because reading stops at the first piece that is not a
// number.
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
    // The spaces in front and the line break at the end of the notes are trimmed before display.
    QCOMPARE(notes->toPlainText(), QStringLiteral("Line one."));
    QCOMPARE(buttonTexts(dialog), (QStringList{"Update Now", "Not Now", "Skip This Version"}));
    buttonNamed(dialog, QStringLiteral("Not Now"))->click();
    // Closing the dialog also deletes it. The deletion may come with a later event, so the lookup
    // by object name is repeated until it finds nothing.
    QTRY_VERIFY(!window->findChild<QDialog *>(QStringLiteral("updateDialog")));
}

void TestUpdate::blankNotesAndNoDateLeaveThemOut()
{
    // Built without feed(), which would put its default release date back in.
    server.answers.insert(QStringLiteral("/latest.json"),
                          {200, QJsonDocument(QJsonObject{{"version", "0.7.0"}, {"notes", " \n\t "}}).toJson()});
    QDialog *dialog = runDialog(true, QStringLiteral("available"));
    QVERIFY(dialog);
    QVERIFY(!dialog->findChild<QPlainTextEdit *>()->isVisible());
    // The text goes straight from the installed version to the line breaks, so the whole sentence
    // about the date is left out and not just the date.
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

// The same failure is seen twice: a check the user asked for shows the message, while an automatic
// one is never shown and removes its dialog.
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
    // Nothing closes this dialog from outside, so it has to delete itself once its check has
    // failed.
    QTRY_VERIFY_WITH_TIMEOUT(!watched, 10000);
}

void TestUpdate::aSkippedVersionIsOfferedOnlyWhenAskedFor()
{
    window->config.setGlobal("skippedVersion", "0.7.0");
    auto *automatic = new UpdateDialog(window.get(), false);
    const QPointer<QDialog> watched(automatic);
    bool everShown = false;
    automatic->start();
    const QDeadlineTimer deadline(10000);
    // Visibility is sampled every 10 ms until the dialog deletes itself. The pointer is tested in
    // each round because the dialog can vanish during the wait.
    while (watched && !deadline.hasExpired()) {
        everShown = everShown || watched->isVisible();
        QTest::qWait(10);
    }
    QVERIFY(!watched);
    QVERIFY(!everShown);
    // The same window still holds the skipped version, yet a check the user asks for offers it
    // again.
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
    // Reads settings.json from disk and not the window's memory, which is what proves that a
    // change is saved while the dialog is still open.
    const auto saved = [this] {
        QFile file(profile.filePath(QStringLiteral("settings.json")));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object().value("global").toObject()
                                              : QJsonObject();
    };
    // A missing key would read as undefined, which is not equal to false, so this also proves that
    // the key was written.
    QCOMPARE(saved().value("updateNotifications"), QJsonValue(false));
    buttonNamed(dialog, QStringLiteral("Skip This Version"))->click();
    QTRY_VERIFY(!window->findChild<QDialog *>(QStringLiteral("updateDialog")));
    QCOMPARE(saved().value("skippedVersion"), QJsonValue("0.7.0"));

    // The next dialog starts with the box as it was left.
    auto *next = new UpdateDialog(window.get(), true);
    QVERIFY(!next->findChild<QCheckBox *>()->isChecked());
    // Its check was never started, so it can be deleted directly.
    delete next;
}

// The limit is inclusive: 1048576 bytes are read and 1048577 are refused.
void TestUpdate::aFeedOverOneMebibyteIsRefusedWithAMessage_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("fill");  // zero bytes after the feed, sent as fast as they are read
    QTest::addColumn<bool>("withLength");
    QTest::addColumn<bool>("read");
    const qint64 mebibyte = 1024 * 1024;
    QTest::newRow("one mebibyte") << mebibyte << 0LL << true << true;
    QTest::newRow("a byte more, announced") << mebibyte + 1 << 0LL << true << false;
    // No length is announced here, so the program has to count the bytes as they come and cannot
    // refuse on the header alone.
    QTest::newRow("a byte more, not announced") << mebibyte + 1 << 0LL << false << false;
    // The body is small, but 256 MiB of zero bytes follow it, so the check must end the transfer
    // itself and not wait for the end of the answer.
    QTest::newRow("a server that never stops") << 1024LL << 256 * mebibyte << false << false;
}

void TestUpdate::aFeedOverOneMebibyteIsRefusedWithAMessage()
{
    QFETCH(qint64, size);
    QFETCH(qint64, fill);
    QFETCH(bool, withLength);
    QFETCH(bool, read);
    const QByteArray head = R"({"version":"0.7.0","notes":")";
    // Fills the notes so that the whole body has the wanted size: 28 bytes of head and 2 of
    // closing text leave 1048546 letters for exactly one mebibyte. The feed stays valid JSON, so
    // size is the sole reason to refuse it.
    const QByteArray body = head + QByteArray(size - head.size() - 2, 'n') + "\"}";
    QCOMPARE(body.size(), size);
    server.answers.insert(QStringLiteral("/latest.json"), {200, body, fill, withLength});
    QDialog *dialog = runDialog(true, read ? QStringLiteral("available") : QStringLiteral("failed"));
    QVERIFY(dialog);
    if (!read)
        QCOMPARE(dialog->findChild<QLabel *>()->text(),
                 QStringLiteral("Corvaso Terminal could not check for a new version.\n"
                                "The update information is larger than 1 MiB, so it was not read."));
    dialog->close();
}

// At one byte every 50 ms, a feed of more than 2000 bytes needs over 100 seconds. With the limit
// at 2.5 seconds about 50 bytes have come when the check gives up.
void TestUpdate::aFeedSentTooSlowlyFailsNamingItsHost()
{
    ListServer slow;
    QVERIFY2(slow.start(), qPrintable(slow.lastError()));
    // Never quiet for long, and far longer in all than the test waits: only the total
    // limit can end it.
    slow.dripIntervalMs = 50;
    slow.routes.insert(QStringLiteral("/latest.json"),
                       {ListServer::Kind::Drip, feed({{"notes", QString(2000, QLatin1Char('n'))}}), {}, {}});
    qputenv("CORVASO_UPDATE_URL", slow.url(QStringLiteral("/latest.json")).toUtf8());
    UpdateLimits limits;
    // Long beside the drip's pace, so a loaded machine still sees the host sending.
    limits.feedMs = 2500;
    Update::setLimits(limits);
    QDialog *dialog = runDialog(true, QStringLiteral("failed"));
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel *>()->text(),
             QStringLiteral("Corvaso Terminal could not check for a new version.\n127.0.0.1 did not send the update "
                            "information within 2.5 seconds, so it was not read."));
    // Proves that the host was sending, so the failure is the total limit and not a connection
    // that never answered.
    QVERIFY2(slow.dripped >= 1, "the host did not keep sending");
    QVERIFY(dialog->findChild<QDialogButtonBox *>()->isEnabled());
    dialog->close();
    // The request has to be ended with the check; otherwise it would go on receiving in the
    // background.
    QTRY_COMPARE_WITH_TIMEOUT(openRequests(), 0, 10000);
}

// Each text stays under the feed's limit of one mebibyte, so these rows test the display and not
// the refusal of large feeds.
void TestUpdate::longNotesAreShownWholeInLinesThatWrapQuickly_data()
{
    QTest::addColumn<QString>("notes");
    QTest::addColumn<bool>("unchanged");
    QString words;
    for (int i = 0; words.size() < 900 * 1000; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    QString faces;
    // Each of these characters takes two UTF-16 units and four bytes of UTF-8, so the row has
    // 400001 units but about 800 KB.
    for (int i = 0; i < 200 * 1000; ++i)
        faces += QString::fromUcs4(U"\U0001F600");
    QTest::newRow("one unbroken line of 900 KB") << QString(900 * 1000, QLatin1Char('x')) << false;
    QTest::newRow("900 KB of words on one line") << words.trimmed() << false;
    // The leading "x" shifts the pairs to odd positions. A blind cut after 1000 units would take
    // the "x" and 999 further units, and so split a pair.
    QTest::newRow("characters of two code units") << QLatin1Char('x') + faces << false;
    // The last line has exactly 1000 characters, the longest allowed, so these notes must come
    // through without an added break.
    QTest::newRow("short lines") << QStringLiteral("Faster.\nSafer.\n\n  Indented line.\n%1").arg(QString(1000, 'y'))
                                 << true;
}

void TestUpdate::longNotesAreShownWholeInLinesThatWrapQuickly()
{
    QFETCH(QString, notes);
    QFETCH(bool, unchanged);
    server.answers.insert(QStringLiteral("/latest.json"), {200, feed({{"notes", notes}})});
    QDialog *dialog = runDialog(true, QStringLiteral("available"));
    QVERIFY(dialog);
    // The view has to be on screen and laid out before its scroll bar has a meaningful range.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *view = dialog->findChild<QPlainTextEdit *>();
    QVERIFY(view->isVisible());
    const QString shown = view->toPlainText();
    if (unchanged) {
        QCOMPARE(shown, notes);
    } else {
        QVERIFY(shown != notes);
        // Only the places of the line breaks differ: nothing is lost or split in two.
        QCOMPARE(QString(shown).remove(QLatin1Char('\n')).remove(QLatin1Char(' ')),
                 QString(notes).remove(QLatin1Char(' ')));
        // A surrogate pair split by a line break would leave two lone halves, which is not valid
        // UTF-16.
        QVERIFY(QStringView(shown).isValidUtf16());
    }
    // Lengths are in UTF-16 units. A bound on each line is what keeps wrapping quick, since a line
    // is laid out as a whole.
    qsizetype longest = 0;
    for (QStringView line : QStringView(shown).split(QLatin1Char('\n')))
        longest = qMax(longest, line.size());
    QVERIFY2(longest <= 1000, qPrintable(QString::number(longest)));
    // The view answers a scroll to the very end, as a user would drag it there.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    // A value above 0 shows that the notes are taller than the view and that it really moved.
    QVERIFY(view->verticalScrollBar()->value() > 0);
    dialog->close();
}

void TestUpdate::aLongVersionAndDateAreShortenedInTheMessage()
{
    // The 50000 digits are out of range for a number, so the version reads as 0.7 and is still
    // newer than 0.6.0.
    const QString version = QStringLiteral("0.7.") + QString(50000, QLatin1Char('1'));
    server.answers.insert(QStringLiteral("/latest.json"),
                          {200, feed({{"version", version}, {"released", QString(50000, QLatin1Char('d'))}})});
    QDialog *dialog = runDialog(true, QStringLiteral("available"));
    QVERIFY(dialog);
    const QString text = dialog->findChild<QLabel *>()->text();
    // The first 100 characters are kept and an ellipsis follows; the date below is cut in the same
    // way.
    QVERIFY2(text.startsWith(QStringLiteral("<b>Corvaso Terminal ") + version.left(100) + QStringLiteral("… is available.</b>")),
             qPrintable(text.left(300)));
    QVERIFY(text.contains(QStringLiteral(" released on ") + QString(100, QLatin1Char('d')) + QStringLiteral("….")));
    QVERIFY(text.size() < 1000);
    dialog->close();
}

void TestUpdate::updateNowOnAnUnpackagedCopyOpensOnlySecurePages_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("opened");
    QTest::newRow("https page") << "https://example.org/r" << "https://example.org/r";
    // A page not served over https is replaced by the built-in one, so the button still leads
    // somewhere.
    QTest::newRow("http page") << "http://example.org/r" << Update::pageUrl();
    // The scheme has to be written in lower case. An upper-case one is treated like any other
    // unsuitable page and the built-in one is opened.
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
    // Comparing the whole list also shows that no second page was opened. No wait is needed,
    // because the handler runs within the click.
    QCOMPARE(browser.opened, QStringList{opened});
    QTRY_VERIFY(!window->findChild<QDialog *>(QStringLiteral("updateDialog")));
}

void TestUpdate::closingTheDialogWhileCheckingDropsTheResult()
{
    server.answers.insert(QStringLiteral("/latest.json"), {200, feed()});
    auto *dialog = new UpdateDialog(window.get(), true);
    const QPointer<UpdateDialog> watched(dialog);
    dialog->start();
    // The event loop has not run since start(), so no answer can have come in yet.
    QCOMPARE(dialog->state, QStringLiteral("checking"));
    QCOMPARE(dialog->findChild<QLabel *>()->text(), QStringLiteral("Checking for a new version…"));
    dialog->close();
    QTRY_VERIFY(!watched);
    // Lets the request reach the server and end before looking further, so a late result would
    // have had its chance to open a dialog or save something.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(openRequests(), 0, 10000);
    QVERIFY(!window->findChild<QDialog *>(QStringLiteral("updateDialog")));
    QVERIFY(!window->config.globals().contains("skippedVersion"));
}

// A day is 86400 seconds. A null value for the notifications leaves that setting out, so those
// rows run with its default, which is on.
void TestUpdate::theDailyCheckRunsAtMostOnceADay_data()
{
    QTest::addColumn<QJsonValue>("notifications");
    QTest::addColumn<qint64>("age");  // seconds since the last check; negative: in the future
    QTest::addColumn<bool>("openDialog");
    QTest::addColumn<bool>("checks");
    QTest::newRow("a day less a second") << QJsonValue() << 86399LL << false << false;
    QTest::newRow("a day") << QJsonValue() << 86400LL << false << true;
    QTest::newRow("never checked") << QJsonValue() << -1LL << false << true;
    // A last check one hour ahead of the clock counts as recent, so no check is made.
    QTest::newRow("in the future") << QJsonValue() << -3600LL << false << false;
    QTest::newRow("switched off") << QJsonValue(false) << 86400LL << false << false;
    // The text "no" does not switch the check off, whereas the boolean false in the row above
    // does.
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
    // Taken before the check, so it is the lower bound for the saved time.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (!notifications.isUndefined() && !notifications.isNull())
        window->config.setGlobal("updateNotifications", notifications);
    // An undefined value takes the key out.
    window->config.setGlobal("lastUpdateCheck", age == -1 ? QJsonValue(QJsonValue::Undefined) : double(now - age));
    const QJsonValue before = window->config.globals().value("lastUpdateCheck");
    QPointer<QDialog> left;
    if (openDialog)
        left = new UpdateDialog(window.get(), true);  // never started: only its name counts
    // What the window's daily timer calls, on the same window.
    ToolsController daily(*window, {});
    // False means that the user did not ask. The other conditions, the time, the setting and a
    // dialog already open, are decided before this returns.
    daily.checkForUpdates(false);
    // Read at once, so the time must be saved when the check starts and not when its answer
    // arrives. A failing server would otherwise be asked again and again.
    const qint64 stamp = qint64(window->config.globals().value("lastUpdateCheck").toDouble());
    if (checks) {
        QVERIFY(stamp >= now && stamp <= now + 5);
        QTRY_VERIFY_WITH_TIMEOUT(server.requests.size() == 1, 10000);
        // Found by object name, the same name by which a dialog still open stops a second check.
        auto *automatic = window->findChild<UpdateDialog *>(QStringLiteral("updateDialog"));
        QVERIFY(automatic);
        QTRY_COMPARE_WITH_TIMEOUT(automatic->state, QStringLiteral("available"), 10000);
        // Found unasked, it waits in the status bar until the user opens it.
        QVERIFY(!automatic->isVisible());
        QToolButton *waiting = waitingQuestion(*window);
        QVERIFY(waiting);
        QCOMPARE(waiting->text(), QStringLiteral("Corvaso Terminal 0.7.0 is available…"));
        QVERIFY(openWaitingQuestion(*window));
        QVERIFY(automatic->isVisible());
        QVERIFY(!waitingQuestion(*window));
        automatic->close();
    } else {
        // A check that is not due leaves the old time as it was; writing a new one would push the
        // next check back.
        QCOMPARE(window->config.globals().value("lastUpdateCheck"), before);
        QCOMPARE(openRequests(), 0);  // a check would have sent its request by now
        QCOMPARE(server.requests.size(), 0);
    }
    // Deleting an empty QPointer does nothing, so the rows without an open dialog pass through
    // here too.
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
    // The result is compared without waiting, as the refusal comes within the call. The release
    // does have a package for Debian, but this copy is of kind Manual.
    QCOMPARE(results, QStringList{"The new version has no package for this kind of installation."});
    QCOMPARE(server.requests.size(), 0);
}

// Runs the installed-copy tests (TestInstalledUpdate below) as /usr/bin/corvaso-terminal,
// in a private mount namespace where dpkg also lists the package.
void TestUpdate::anInstalledCopyUpdatesOnlyAVerifiedPackageThroughPkexec()
{
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        QSKIP("unshare is missing");
    if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty())
        QSKIP("dpkg-deb is missing");
    QTemporaryDir scratch;
    QVERIFY(QDir().mkpath(scratch.filePath("bin")) && QDir().mkpath(scratch.filePath("info")));
    // The test program copies itself under the installed name, so the inner run is this same
    // binary at another path.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), scratch.filePath("bin/corvaso-terminal")));
    QFile list(scratch.filePath("info/corvaso-terminal.list"));
    QVERIFY(list.open(QIODevice::WriteOnly) && list.write("/usr/bin/corvaso-terminal\n") > 0);
    // Closed so that the line is on disk before the inner process reads the list.
    list.close();
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // main() sees this variable and runs TestInstalledUpdate instead of this class, which also
    // keeps the inner run from starting another one.
    env.insert(QStringLiteral("CORVASO_TEST_INSTALLED"), QStringLiteral("1"));
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    // Each overlay lays a scratch folder over the real one: the leftmost lowerdir wins, and
    // without an upper folder the result is read-only. "sh" fills $0, so the two folders arrive as
    // $1 and $2. Exit status 77 marks mounts that failed, and exec makes the tests' exit status
    // that of the process.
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
    // A system that does not allow the mounts skips the test instead of failing it; the merged
    // output carries the reason.
    if (inner.exitCode() == 77)
        QSKIP(qPrintable("No private mount namespace with overlays here: " + QString::fromLocal8Bit(output)));
    if (inner.exitStatus() != QProcess::NormalExit || inner.exitCode() != 0)
        qWarning("%s", output.constData());
    QVERIFY(inner.exitStatus() == QProcess::NormalExit && inner.exitCode() == 0);
    // An exit status of 0 alone would also fit a program that ran no tests, so the totals line is
    // required. The space before the 0 keeps "10 failed" from matching.
    QVERIFY2(output.contains("Totals: ") && output.contains(" 0 failed"), output.constData());
}

// The tests that need a copy installed from the Debian package: run by main() as
// /usr/bin/corvaso-terminal inside the private mount namespace set up above. The
// packages are built here with dpkg-deb and signed with keys made here by openssl.
class TestInstalledUpdate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void onlyASignedNewerPackageOfThisProgramIsInstalled_data();
    void onlyASignedNewerPackageOfThisProgramIsInstalled();
    void aCopyBuiltWithoutAReleaseKeyInstallsNothing();
    void anOversizedPackageIsRefusedWithoutFillingMemory_data();
    void anOversizedPackageIsRefusedWithoutFillingMemory();
    void theWindowAnswersWhileThePackageIsRead();
    void withoutPkexecNothingRuns();
    void theDialogInstallsAndOffersARestart();
    void theDialogShowsWhyInstallingFailed();
    void aDownloadSentTooSlowlyFailsNamingItsHost_data();
    void aDownloadSentTooSlowlyFailsNamingItsHost();
    void closingTheDialogWhileThePackageDownloadsEndsIt_data();
    void closingTheDialogWhileThePackageDownloadsEndsIt();

private:
    // For steps that must succeed: gives false, after a warning with the program's output, for any
    // exit status but 0. `output` is filled in either case.
    [[nodiscard]] bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);
    [[nodiscard]] bool makeKey(const QString &name);
    [[nodiscard]] bool makePackage(const QString &name, const QString &version, const QString &key,
                                   const QString &servedAs);
    // Builds the release by hand instead of reading it from a feed, so a row can hold exactly the
    // addresses and checksum it wants to test.
    Release offer(const QString &version, const QString &address, const QString &signature,
                  const QString &hash = QString()) const;
    std::shared_ptr<QStringList> install(const Release &release, QObject *context);
    QString downloads() const;
    // The name under which the package on offer is stored. It is used both to find the file and to
    // check the path given to apt-get.
    QString saved() const { return downloads() + QStringLiteral("/corvaso-terminal_0.7.0_all.deb"); }
    // Written by the fake pkexec, so its presence tells a test that the installation got as far as
    // asking for administrator rights.
    QString record() const { return scratch.filePath(QStringLiteral("pkexec.txt")); }
    // The fake dpkg-deb waits until this file exists. Beside it, ".started" says that the wait has
    // begun and ".pid" holds the process number.
    QString hold() const { return scratch.filePath(QStringLiteral("hold")); }
    QString pkexecHold() const { return scratch.filePath(QStringLiteral("pkexec-hold")); }
    UpdateDialog *startOffer(MainWindow &window, const QString &package, const QString &signature);

    QTemporaryDir scratch;
    HttpServer server;
    ListServer slow;        // drips the same package and signature a byte at a time
    QByteArray releaseKey;  // the public half of the key the packages are signed with
    QByteArray current;     // the package of the version on offer
    QString digest;         // its SHA-256
    QByteArray path;        // PATH with the stand-ins first
};

// runProgram that says what went wrong.
bool TestInstalledUpdate::run(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QByteArray said;
    const int code = runProgram(program, arguments, &said);
    if (output)
        *output = said;
    if (code != 0)
        qWarning("%s %s: exit %d: %s", qPrintable(program), qPrintable(arguments.join(' ')), code, said.constData());
    return code == 0;
}

bool TestInstalledUpdate::makeKey(const QString &name)
{
    const QString key = scratch.filePath(name + QStringLiteral(".pem"));
    // The private key goes to name.pem and the public half to name.pub. makePackage() later signs
    // with the .pem file of the key it is given.
    return run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", key})
        && run("openssl", {"pkey", "-in", key, "-pubout", "-out", scratch.filePath(name + QStringLiteral(".pub"))});
}

// Builds the package, signs it with the release script and serves both under `servedAs`
// (and `servedAs`.sig).
bool TestInstalledUpdate::makePackage(const QString &name, const QString &version, const QString &key,
                                      const QString &servedAs)
{
    // Gives every served path a build folder of its own: "/old.deb" becomes "build-old.deb", and
    // the package is then written to "build-old.deb.deb".
    const QString root = scratch.filePath(QStringLiteral("build%1").arg(servedAs).replace('/', '-'));
    QDir().mkpath(root + QStringLiteral("/DEBIAN"));
    // A control file is enough for dpkg-deb, so the packages carry a name and a version but
    // install no files.
    QFile control(root + QStringLiteral("/DEBIAN/control"));
    if (!control.open(QIODevice::WriteOnly))
        return false;
    control.write(QStringLiteral("Package: %1\nVersion: %2\nArchitecture: all\nMaintainer: Tests <t@example.org>\n"
                                 "Description: test package\n")
                      .arg(name, version)
                      .toUtf8());
    // Flushes the control file before dpkg-deb reads it in another process.
    control.close();
    const QString deb = root + QStringLiteral(".deb");
    QByteArray printed;
    // The signing script leaves the signature beside the package as .sig. Running the real script
    // here means that its output format and the program's check are tested against each other.
    if (!run("dpkg-deb", {"--build", root, deb})
        || !run("bash", {CORVASO_SOURCE_DIR "/scripts/sign-release.sh", scratch.filePath(key + QStringLiteral(".pem")), deb,
                         server.url(QStringLiteral("/"))},
                &printed))
        return false;
    QFile package(deb);
    QFile signature(deb + QStringLiteral(".sig"));
    if (!package.open(QIODevice::ReadOnly) || !signature.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = package.readAll();
    // The script prints the feed's entries, the package's own hash among them.
    if (!printed.contains(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()))
        return false;
    server.answers.insert(servedAs, {200, bytes});
    server.answers.insert(servedAs + QStringLiteral(".sig"), {200, signature.readAll()});
    return true;
}

Release TestInstalledUpdate::offer(const QString &version, const QString &address, const QString &signature,
                                   const QString &hash) const
{
    // A leading slash means a path on the test server. Anything else passes through unchanged,
    // which lets a row use a relative signature address, another host or another scheme.
    const auto whole = [this](const QString &where) { return where.startsWith('/') ? server.url(where) : where; };
    Release release;
    release.version = version;
    // An empty text leaves the entry out of the release altogether, which is not the same as an
    // entry with an empty value.
    if (!address.isEmpty())
        release.downloads.insert(QStringLiteral("linux-deb"), whole(address));
    if (!signature.isEmpty())
        release.signature.insert(QStringLiteral("linux-deb"), whole(signature));
    // "good" becomes the digest of the package on offer and "GOOD" the same in capitals. Other
    // text stays as it is, so " GOOD " keeps its spaces and "00" remains a wrong checksum.
    if (!hash.isEmpty())
        release.sha256.insert(QStringLiteral("linux-deb"), QString(hash).replace(QStringLiteral("good"), digest)
                                                               .replace(QStringLiteral("GOOD"), digest.toUpper()));
    return release;
}

// Starts an installation; the list fills with its reports ("ok" or the message).
std::shared_ptr<QStringList> TestInstalledUpdate::install(const Release &release, QObject *context)
{
    // Shared with the callback, so a report that comes after the test function has returned still
    // has a list to write to.
    auto results = std::make_shared<QStringList>();
    Update::install(context, release, [results](bool ok, const QString &text) { *results << (ok ? "ok" : text); });
    return results;
}

QString TestInstalledUpdate::downloads() const
{
    // Worked out on each call because the cache location follows XDG_CACHE_HOME, which
    // initTestCase() sets to a folder inside `scratch`.
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates");
}

// Prepares everything the tests share: two keys, the signed packages, the answers of both servers
// and the scripts that take the place of pkexec, apt-get and dpkg-deb. Packages are built before
// init() first changes PATH, so with the system's own dpkg-deb.
void TestInstalledUpdate::initTestCase()
{
    // These two checks prove that the overlays took effect: the program runs from the installed
    // path and dpkg counts that path as part of the package.
    QCOMPARE(QCoreApplication::applicationFilePath(), QStringLiteral("/usr/bin/corvaso-terminal"));
    QCOMPARE(Update::installKind(), InstallKind::Debian);
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("openssl is missing");
    QVERIFY(server.start());
    QVERIFY(makeKey(QStringLiteral("release")) && makeKey(QStringLiteral("forger")));
    releaseKey = fileContent(scratch.filePath(QStringLiteral("release.pub")));
    const QString deb = QStringLiteral("/corvaso-terminal_0.7.0_all.deb");
    QVERIFY(makePackage("corvaso-terminal", "0.7.0", "release", deb));
    // The same name and version as the real package, but signed with the other key; the tests use
    // its signature.
    QVERIFY(makePackage("corvaso-terminal", "0.7.0", "forger", "/forged.deb"));
    // The versions sit on purpose around the installed 0.6.0 and the offered 0.7.0: 0.6.9 is newer
    // than the one but not the other, 0.6.0 equals the installed one and 0.5.0 is older.
    QVERIFY(makePackage("corvaso-terminal", "0.6.9", "release", "/old.deb"));
    QVERIFY(makePackage("corvaso-terminal", "0.6.0", "release", "/same.deb"));
    QVERIFY(makePackage("corvaso-terminal", "0.5.0", "release", "/downgrade.deb"));
    // Properly signed and of the right version, so its package name is the one thing wrong with
    // it.
    QVERIFY(makePackage("corvaso-tools", "0.7.0", "release", "/other.deb"));
    server.answers.insert(QStringLiteral("/bad.sig"), {200, "not a signature"});
    // Both send 129 MiB of filler, 1 MiB over the limit. The last value decides whether the length
    // is announced beforehand.
    server.answers.insert(QStringLiteral("/huge.deb"), {200, {}, 129 * 1024 * 1024, true});
    server.answers.insert(QStringLiteral("/endless.deb"), {200, {}, 129 * 1024 * 1024, false});
    // Kept for comparison with the file the program saves, and for the slow server, so both
    // servers give out the same bytes.
    current = server.answers.value(deb).body;
    digest = QString::fromLatin1(QCryptographicHash::hash(current, QCryptographicHash::Sha256).toHex());
    QVERIFY2(slow.start(), qPrintable(slow.lastError()));
    slow.dripIntervalMs = 100;
    slow.routes.insert(deb, {ListServer::Kind::Drip, current, {}, {}});
    slow.routes.insert(deb + QStringLiteral(".sig"),
                       {ListServer::Kind::Drip, server.answers.value(deb + QStringLiteral(".sig")).body, {}, {}});

    const QString bin = scratch.filePath(QStringLiteral("standins"));
    QVERIFY(QDir().mkpath(bin));
    // Writes an executable shell script. The fake pkexec records its arguments, waits if asked to,
    // then ends with PKEXEC_EXIT or runs the command it was given, which finds the fake apt-get
    // through PATH.
    const auto script = [&bin](const QString &name, const QByteArray &body) {
        QFile file(bin + QLatin1Char('/') + name);
        return file.open(QIODevice::WriteOnly) && file.write("#!/bin/sh\n" + body) > 0
            && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    // Holds pkexec, like dpkg-deb below, while PKEXEC_HOLD names a file not made yet.
    QVERIFY(script("pkexec", "printf '%s\\n' \"$@\" > \"$UPDATE_RECORD\"\n"
                             "if [ -n \"$PKEXEC_HOLD\" ]; then : > \"$PKEXEC_HOLD.started\"\n"
                             "  while [ ! -e \"$PKEXEC_HOLD\" ]; do sleep 0.05; done\nfi\n"
                             "[ -n \"$PKEXEC_EXIT\" ] && exit \"$PKEXEC_EXIT\"\nexec \"$@\"\n"));
    // Its own record file shows whether pkexec went on to run the command. The exit status is 0
    // unless a test sets APT_EXIT.
    QVERIFY(script("apt-get", "printf '%s\\n' \"$@\" > \"$UPDATE_RECORD.apt\"\nexit \"${APT_EXIT:-0}\"\n"));
    // Holds dpkg-deb until the test lets it go, to see what the program does meanwhile.
    QVERIFY(script("dpkg-deb", "if [ -n \"$DPKG_HOLD\" ]; then echo $$ > \"$DPKG_HOLD.pid\"; : > \"$DPKG_HOLD.started\"\n"
                               "  while [ ! -e \"$DPKG_HOLD\" ]; do sleep 0.05; done\nfi\nexec "
                                   + QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")))
                                   + " \"$@\"\n"));
    // Just stored here; init() puts it into effect. The lookup above therefore found the system's
    // dpkg-deb, where a changed PATH would have made the script call itself.
    path = QFile::encodeName(bin) + ':' + qgetenv("PATH");
    qputenv("UPDATE_RECORD", QFile::encodeName(record()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("cache"))));
}

// Brings back the defaults that tests change: the PATH with the scripts, no forced exit status,
// nothing held, the release key and the limits. Records and downloaded files go too, because their
// mere presence is what the tests check.
void TestInstalledUpdate::init()
{
    qputenv("PATH", path);
    qunsetenv("PKEXEC_EXIT");
    qunsetenv("APT_EXIT");
    qunsetenv("DPKG_HOLD");
    qunsetenv("PKEXEC_HOLD");
    Update::setReleaseKey(releaseKey);
    Update::setLimits({});
    QFile::remove(record());
    QFile::remove(record() + QStringLiteral(".apt"));
    QDir(downloads()).removeRecursively();
    server.requests.clear();
}

// A leftover hold file would let the next held script run straight through, and a leftover
// ".started" would tell a test that the wait had begun when it had not.
void TestInstalledUpdate::cleanup()
{
    qputenv("PATH", path);
    QFile::remove(hold());
    QFile::remove(hold() + QStringLiteral(".started"));
    QFile::remove(pkexecHold());
    QFile::remove(pkexecHold() + QStringLiteral(".started"));
}

// The signature is fetched before the package, so the number of requests shows how far an
// installation came: 0 means refused from the release data, 1 ended at the signature, 2 means the
// package was requested too.
void TestInstalledUpdate::onlyASignedNewerPackageOfThisProgramIsInstalled_data()
{
    QTest::addColumn<QString>("version");    // the version on offer
    QTest::addColumn<QString>("address");    // a path on the test server, or a whole address
    QTest::addColumn<QString>("signature");  // the same, or an address relative to the package's
    QTest::addColumn<QString>("hash");       // "good": the package's own
    QTest::addColumn<QByteArray>("pkexecExit");
    QTest::addColumn<QByteArray>("aptExit");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("requests");
    const QString deb = QStringLiteral("/corvaso-terminal_0.7.0_all.deb");
    const QString sig = deb + QStringLiteral(".sig");
    const QString notSigned = QStringLiteral("The package is not signed with the Corvaso Terminal release key, so it was not "
                                             "installed.");
    const QByteArray none;
    QTest::newRow("installed") << "0.7.0" << deb << sig << "good" << none << none << "ok" << 2;
    // The signature address is relative and is resolved against the package's own. The checksum is
    // optional; the signature is not.
    QTest::newRow("signature beside the package, no checksum")
        << "0.7.0" << deb << "corvaso-terminal_0.7.0_all.deb.sig" << "" << none << none << "ok" << 2;
    // Spaces around the checksum and the case of its letters make no difference.
    QTest::newRow("hash in upper case with spaces") << "0.7.0" << deb << sig << " GOOD " << none << none << "ok" << 2;
    QTest::newRow("no package for the kind")
        << "0.7.0" << "" << sig << "good" << none << none << "The new version has no package for this kind of installation."
        << 0;
    QTest::newRow("address without a file name") << "0.7.0" << "/" << sig << "good" << none << none
                                                 << "Bad download address." << 0;
    // Packages from the test server are fetched over the loopback interface in the other rows; for
    // another host, https is required before any request is made.
    QTest::newRow("plain http to another host")
        << "0.7.0" << "http://192.0.2.1/corvaso-terminal_0.7.0_all.deb" << sig << "good" << none << none
        << "The package address does not use https, so it is not downloaded." << 0;
    QTest::newRow("unsigned") << "0.7.0" << deb << "" << "good" << none << none
                              << "The update information names no signature for the package, so it is not installed."
                              << 0;
    // The signature is well formed but made with the other key, so it is read and then fails
    // against the release key.
    QTest::newRow("signed with another key") << "0.7.0" << deb << "/forged.deb.sig" << "good" << none << none << notSigned
                                             << 2;
    // Here the key is the right one but the signed content is another package, so the signature
    // must fit these very bytes.
    QTest::newRow("signature of another package") << "0.7.0" << deb << "/old.deb.sig" << "good" << none << none
                                                  << notSigned << 2;
    // Refused as soon as it is read, so the package is not requested at all.
    QTest::newRow("signature that is not one") << "0.7.0" << deb << "/bad.sig" << "good" << none << none
                                               << "The package signature could not be read." << 1;
    // Again a single request. The expected text ends at the colon because the network error's own
    // words follow.
    QTest::newRow("signature not on the server") << "0.7.0" << deb << "/gone.sig" << "good" << none << none
                                                 << "The package signature could not be downloaded: " << 1;
    // A signature address with the file scheme is turned down before anything is fetched.
    QTest::newRow("signature at a local file") << "0.7.0" << deb << "file:///etc/hostname" << "good" << none << none
                                               << "Bad signature address." << 0;
    // The signature is valid, so this shows that a checksum in the feed must match as well.
    QTest::newRow("damaged") << "0.7.0" << deb << sig << "00" << none << none
                             << "The download is damaged (checksum does not match). Try again later." << 2;
    // No checksum is given, because "good" would be that of the package on offer and the download
    // would fail for that reason first.
    QTest::newRow("another program") << "0.7.0" << "/other.deb" << "/other.deb.sig" << "" << none << none
                                     << "The downloaded package is \"corvaso-tools\", not corvaso-terminal; it was not "
                                        "installed."
                                     << 2;
    // The feed offers 0.5.0 as well, so offer and package agree and it is the comparison with the
    // installed version that refuses it.
    QTest::newRow("an older version")
        << "0.5.0" << "/downgrade.deb" << "/downgrade.deb.sig" << "" << none << none
        << "The downloaded package is version 0.5.0, which is not newer than the installed 0.6.0; it was not installed."
        << 2;
    QTest::newRow("the installed version")
        << "0.6.0" << "/same.deb" << "/same.deb.sig" << "" << none << none
        << "The downloaded package is version 0.6.0, which is not newer than the installed 0.6.0; it was not installed."
        << 2;
    // 0.6.9 would be an update to 0.6.0, but it is not what the user was offered.
    QTest::newRow("another version than on offer")
        << "0.7.0" << "/old.deb" << "/old.deb.sig" << "" << none << none
        << "The downloaded package is version 0.6.9, not the 0.7.0 on offer; it was not installed." << 2;
    QTest::newRow("download failed") << "0.7.0" << "/gone.deb" << sig << "" << none << none << "The download failed: "
                                     << 2;
    // 126 is the status pkexec gives when the user dismisses the password dialog; 127, in the next
    // row, when authorisation fails or the command cannot be run.
    QTest::newRow("password dialog dismissed") << "0.7.0" << deb << sig << "good" << QByteArray("126") << none
                                               << "Installing was cancelled (no administrator password given)." << 2;
    QTest::newRow("not authorised or no apt-get")
        << "0.7.0" << deb << sig << "good" << QByteArray("127") << none
        << "pkexec could not run apt-get as administrator (exit status 127)." << 2;
    // pkexec passes on the exit status of the command it ran, so 100 comes from apt-get and gets a
    // message of its own.
    QTest::newRow("apt-get fails") << "0.7.0" << deb << sig << "good" << none << QByteArray("100")
                                   << "apt-get could not install the package (exit status 100)." << 2;
}

void TestInstalledUpdate::onlyASignedNewerPackageOfThisProgramIsInstalled()
{
    QFETCH(QString, version);
    QFETCH(QString, address);
    QFETCH(QString, signature);
    QFETCH(QString, hash);
    QFETCH(QByteArray, pkexecExit);
    QFETCH(QByteArray, aptExit);
    QFETCH(QString, result);
    QFETCH(int, requests);
    // Set before the installation starts, since the scripts inherit the environment of this
    // process.
    if (!pkexecExit.isEmpty())
        qputenv("PKEXEC_EXIT", pkexecExit);
    if (!aptExit.isEmpty())
        qputenv("APT_EXIT", aptExit);
    QObject context;
    const auto results = install(offer(version, address, signature, hash), &context);
    QTRY_VERIFY_WITH_TIMEOUT(!results->isEmpty(), 20000);
    // Gives a second report time to arrive, so that the size check proves there was exactly one.
    QTest::qWait(50);
    QCOMPARE(results->size(), 1);
    QVERIFY2(results->first().startsWith(result), qPrintable(results->first()));
    QCOMPARE(server.requests.size(), requests);

    // A refused package is not kept; one handed to pkexec is, readable by this user alone.
    const bool ranPkexec = QFile::exists(record());
    // pkexec runs for the successful rows and for those that force one of the two exit statuses.
    // Every other row must be refused before it.
    QCOMPARE(ranPkexec, result == QLatin1String("ok") || !pkexecExit.isEmpty() || !aptExit.isEmpty());
    // Hidden files are listed too, so that a partial download under a temporary name would also be
    // found.
    const QStringList left = QDir(downloads()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, ranPkexec ? QStringList{QFileInfo(saved()).fileName()} : QStringList());
    if (!ranPkexec)
        return;
    QFile recorded(record());
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    const QStringList arguments = QString::fromUtf8(recorded.readAll()).split('\n', Qt::SkipEmptyParts);
    // The script writes one argument to a line, so this compares the exact command: no shell in
    // between, and the full path of the saved file.
    QCOMPARE(arguments, (QStringList{"apt-get", "install", "-y", saved()}));
    QCOMPARE(fileContent(saved()), current);
    // The bits of everyone but the owner. Both the file and its folder are tested, so that another
    // account can neither read nor replace the package before apt-get opens it.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFileInfo(saved()).permissions() & others, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(downloads()).permissions() & others, QFileDevice::Permissions());
    // apt-get is reached unless pkexec was told to stop with a status of its own.
    QCOMPARE(QFile::exists(record() + QStringLiteral(".apt")), pkexecExit.isEmpty());
}

void TestInstalledUpdate::aCopyBuiltWithoutAReleaseKeyInstallsNothing()
{
    Update::setReleaseKey({});
    QObject context;
    const auto results = install(offer("0.7.0", "/corvaso-terminal_0.7.0_all.deb", "/corvaso-terminal_0.7.0_all.deb.sig"),
                                 &context);
    // Compared without waiting: the missing key is noticed within the call, before any request is
    // sent.
    QCOMPARE(*results, QStringList{"This copy was built without a release key, so it cannot tell a genuine package from "
                                   "a forged one and installs none. Download the new version from its page."});
    QCOMPARE(server.requests.size(), 0);
    QVERIFY(!QFile::exists(record()));
}

void TestInstalledUpdate::anOversizedPackageIsRefusedWithoutFillingMemory_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("size announced") << "/huge.deb";
    QTest::newRow("size not announced") << "/endless.deb";
}

void TestInstalledUpdate::anOversizedPackageIsRefusedWithoutFillingMemory()
{
    QFETCH(QString, address);
    // Reads the process's peak memory in KiB from the VmHWM line: the 6 characters of the label
    // are skipped, spaces are trimmed and the first word is taken, so "VmHWM:   51200 kB" gives
    // 51200. Without such a line the result is -1.
    const auto peakMemory = [] {
        const QByteArray status = fileContent(QStringLiteral("/proc/self/status"));
        const qsizetype at = status.indexOf("VmHWM:");
        return at < 0 ? -1LL : status.mid(at + 6, status.indexOf('\n', at) - at - 6).trimmed().split(' ').value(0).toLongLong();
    };
    // Writing 5 there starts the peak afresh from what is used now.
    QVERIFY(writeFile(QStringLiteral("/proc/self/clear_refs"), "5"));
    const qint64 before = peakMemory();
    QVERIFY(before > 0);
    QObject context;
    // The signature of the regular package is used because a readable signature must arrive before
    // the package is requested.
    const auto results = install(offer("0.7.0", address, "/corvaso-terminal_0.7.0_all.deb.sig"), &context);
    QTRY_VERIFY_WITH_TIMEOUT(!results->isEmpty(), 60000);
    QCOMPARE(*results, QStringList{"The package is larger than 128 MiB, so it was not downloaded."});
    const qint64 grown = peakMemory() - before;
    // 48 * 1024 KiB is 48 MiB, far below the 128 MiB that may be received before the refusal, so a
    // download collected in memory would exceed it.
    QVERIFY2(grown < 48 * 1024, qPrintable(QStringLiteral("the peak grew by %1 KiB").arg(grown)));
    QCOMPARE(QDir(downloads()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(!QFile::exists(record()));
}

// Reading the package runs dpkg-deb, which the script holds here. The first half shows that events
// go on meanwhile and the installation then completes; the second ends the context during the
// hold.
void TestInstalledUpdate::theWindowAnswersWhileThePackageIsRead()
{
    qputenv("DPKG_HOLD", QFile::encodeName(hold()));
    const Release release = offer("0.7.0", "/corvaso-terminal_0.7.0_all.deb", "/corvaso-terminal_0.7.0_all.deb.sig");
    auto context = std::make_unique<QObject>();
    auto results = install(release, context.get());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(hold() + QStringLiteral(".started")), 20000);
    // dpkg-deb is still held, yet timers still fire.
    bool answered = false;
    QTimer::singleShot(0, context.get(), [&answered] { answered = true; });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 5000);
    // No report and no pkexec record yet: the installation is really waiting for dpkg-deb, so the
    // timer did not just fire after the end.
    QVERIFY(results->isEmpty());
    QVERIFY(!QFile::exists(record()));
    // Creating the file is the signal to go on. It stays in place, so any further dpkg-deb call
    // passes without a wait.
    QVERIFY(writeFile(hold(), {}));
    QTRY_COMPARE_WITH_TIMEOUT(*results, QStringList{"ok"}, 20000);
    QVERIFY(QFile::exists(record()));

    // Closing the dialog while the package is read installs nothing and keeps nothing.
    QFile::remove(record());
    // Both files must go before the second run, or dpkg-deb would not stop and the wait below
    // would be over at once.
    QFile::remove(hold());
    QFile::remove(hold() + QStringLiteral(".started"));
    results = install(release, context.get());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(hold() + QStringLiteral(".started")), 20000);
    // A process has a folder under /proc for as long as it exists, so the folder's disappearance
    // shows that dpkg-deb ended.
    const QString held = QStringLiteral("/proc/") + QString::fromLatin1(fileContent(hold() + QStringLiteral(".pid")).trimmed());
    // The installation is tied to its context, so destroying that cancels it. The package is gone
    // by the time this returns, as the next check does not wait.
    context.reset();
    QCOMPARE(QDir(downloads()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // dpkg-deb stops with the install, so nothing is left to go on once it is let go.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(held), 10000);
    // Lets go of a script that might still be waiting; if the installation had survived, it would
    // now go on to pkexec and leave a record.
    QVERIFY(writeFile(hold(), {}));
    QVERIFY(results->isEmpty());
    QVERIFY(!QFile::exists(record()));
}

void TestInstalledUpdate::withoutPkexecNothingRuns()
{
    // Cuts off the first PATH entry, the folder with the scripts, so that the system's own
    // dpkg-deb is used and pkexec is missing.
    qputenv("PATH", qgetenv("PATH").mid(qgetenv("PATH").indexOf(':') + 1));
    // A real pkexec would ask for a password and run the real apt-get, so the test must not go on
    // if there is one.
    if (!QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty())
        QSKIP("pkexec is installed on this system");
    QObject context;
    const auto results = install(
        offer("0.7.0", "/corvaso-terminal_0.7.0_all.deb", "/corvaso-terminal_0.7.0_all.deb.sig", "good"), &context);
    QTRY_VERIFY_WITH_TIMEOUT(!results->isEmpty(), 20000);
    QVERIFY2(results->first().startsWith(QStringLiteral("Could not run pkexec: ")), qPrintable(results->first()));
    QVERIFY(!QFile::exists(record()));
}

// An interactive dialog started on a feed that offers 0.7.0 as `package`, signed at
// `signature` (whole addresses).
UpdateDialog *TestInstalledUpdate::startOffer(MainWindow &window, const QString &package, const QString &signature)
{
    // The checksum is that of the package on offer, which holds for both servers because they give
    // out the same bytes.
    server.answers.insert(QStringLiteral("/latest.json"),
                          {200, QJsonDocument(QJsonObject{{"version", "0.7.0"},
                                                          {"downloads", QJsonObject{{"linux-deb", package}}},
                                                          {"sha256", QJsonObject{{"linux-deb", digest}}},
                                                          {"signature", QJsonObject{{"linux-deb", signature}}}})
                                    .toJson()});
    qputenv("CORVASO_UPDATE_URL", server.url(QStringLiteral("/latest.json")).toUtf8());
    auto *dialog = new UpdateDialog(&window, true);
    // Returns while the check is still running; callers wait for "available" before they click.
    // The dialog belongs to `window`, so it must not be used after that is gone.
    dialog->start();
    return dialog;
}

void TestInstalledUpdate::theDialogInstallsAndOffersARestart()
{
    QTemporaryDir profile;
    MainWindow window(profile.path(), false);
    const QString deb = server.url(QStringLiteral("/corvaso-terminal_0.7.0_all.deb"));
    auto *dialog = startOffer(window, deb, deb + ".sig");
    QTRY_COMPARE_WITH_TIMEOUT(dialog->state, QStringLiteral("available"), 10000);
    // An installed copy promises to install and mentions the password, where an unpackaged one
    // speaks of the download page.
    QVERIFY(dialog->findChild<QLabel *>()->text().endsWith(
        QStringLiteral("Update Now downloads the new package and installs it. You will be asked for your password.")));
    // Stops the fake pkexec so that the dialog can be examined at the point where the installation
    // is out of its hands.
    qputenv("PKEXEC_HOLD", QFile::encodeName(pkexecHold()));
    // However the test ends, the held stand-in is let go rather than left behind.
    const auto letGo = qScopeGuard([this] { (void)writeFile(pkexecHold(), {}); });
    buttonNamed(dialog, QStringLiteral("Update Now"))->click();
    QCOMPARE(dialog->state, QStringLiteral("installing"));
    QCOMPARE(dialog->findChild<QLabel *>()->text(), QStringLiteral("Downloading and installing Corvaso Terminal 0.7.0…"));
    QCOMPARE(buttonTexts(dialog), QStringList{"Close"});
    // Close ends the download; once pkexec runs, the installation no longer heeds the dialog.
    QVERIFY(dialog->findChild<QDialogButtonBox *>()->isEnabled());
    // From here on the script is running, which is the moment the Close button has to be disabled.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pkexecHold() + QStringLiteral(".started")), 20000);
    QCOMPARE(dialog->state, QStringLiteral("installing"));
    QVERIFY(!dialog->findChild<QDialogButtonBox *>()->isEnabled());
    QVERIFY(writeFile(pkexecHold(), {}));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->state, QStringLiteral("installed"), 20000);
    QCOMPARE(dialog->findChild<QLabel *>()->text(),
             QStringLiteral("Corvaso Terminal 0.7.0 is installed. Restart Corvaso Terminal to use it."));
    // Sorted because the order of the two buttons depends on the platform's layout.
    QStringList shown = buttonTexts(dialog);
    shown.sort();
    QCOMPARE(shown, (QStringList{"Close", "Restart Now"}));
    QVERIFY(dialog->findChild<QDialogButtonBox *>()->isEnabled());
    // Closed without pressing Restart Now, which would act on the test program itself.
    dialog->close();
}

void TestInstalledUpdate::theDialogShowsWhyInstallingFailed()
{
    QTemporaryDir profile;
    MainWindow window(profile.path(), false);
    // A feed of the kind published before packages were signed.
    const QString deb = server.url(QStringLiteral("/corvaso-terminal_0.7.0_all.deb"));
    // Written out here because startOffer() always puts a signature entry into the feed.
    server.answers.insert(QStringLiteral("/latest.json"),
                          {200, QJsonDocument(QJsonObject{{"version", "0.7.0"},
                                                          {"downloads", QJsonObject{{"linux-deb", deb}}},
                                                          {"sha256", QJsonObject{{"linux-deb", digest}}}})
                                    .toJson()});
    qputenv("CORVASO_UPDATE_URL", server.url(QStringLiteral("/latest.json")).toUtf8());
    auto *dialog = new UpdateDialog(&window, true);
    dialog->start();
    QTRY_COMPARE_WITH_TIMEOUT(dialog->state, QStringLiteral("available"), 10000);
    buttonNamed(dialog, QStringLiteral("Update Now"))->click();
    // The state is compared right after the click: a missing signature is found in the release
    // data, so the dialog fails without waiting for the network.
    QCOMPARE(dialog->state, QStringLiteral("failed"));
    QCOMPARE(dialog->findChild<QLabel *>()->text(),
             QStringLiteral("The update could not be installed.\nThe update information names no signature for the "
                            "package, so it is not installed."));
    QVERIFY(dialog->findChild<QDialogButtonBox *>()->isEnabled());
    QVERIFY(!QFile::exists(record()));
    dialog->close();
}

void TestInstalledUpdate::aDownloadSentTooSlowlyFailsNamingItsHost_data()
{
    QTest::addColumn<bool>("slowSignature");  // else the package is the slow one
    QTest::addColumn<QString>("reason");
    QTest::newRow("signature") << true
                               << "127.0.0.1 did not send the package signature within 0.5 seconds, so the package was "
                                  "not downloaded.";
    QTest::newRow("package") << false
                             << "127.0.0.1 did not send the whole package within 0.5 seconds, so it was not installed.";
}

// Each host sends a byte every 100 ms, so only the total limit can end the download in time.
void TestInstalledUpdate::aDownloadSentTooSlowlyFailsNamingItsHost()
{
    QFETCH(bool, slowSignature);
    QFETCH(QString, reason);
    // Just one of the two limits is shortened to 500 ms, in the line below; the other keeps its
    // default, so the message must come from the slow part.
    UpdateLimits limits;
    (slowSignature ? limits.signatureMs : limits.packageMs) = 500;
    Update::setLimits(limits);
    const QString deb = QStringLiteral("/corvaso-terminal_0.7.0_all.deb");
    // Exactly one of the two addresses points to the slow server. Both servers know the same
    // paths, so nothing but the speed differs.
    const QString package = slowSignature ? server.url(deb) : slow.url(deb);
    const QString signature = (slowSignature ? slow.url(deb) : server.url(deb)) + QStringLiteral(".sig");
    QTemporaryDir profile;
    MainWindow window(profile.path(), false);
    auto *dialog = startOffer(window, package, signature);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->state, QStringLiteral("available"), 10000);
    // The counter runs on across tests, so its growth from here is what shows that the host was
    // sending during this installation.
    const int dripped = slow.dripped;
    buttonNamed(dialog, QStringLiteral("Update Now"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->state != QLatin1String("installing"), 20000);
    QCOMPARE(dialog->state, QStringLiteral("failed"));
    QCOMPARE(dialog->findChild<QLabel *>()->text(), QStringLiteral("The update could not be installed.\n") + reason);
    QVERIFY2(slow.dripped > dripped, "the host did not keep sending");
    QVERIFY(dialog->findChild<QDialogButtonBox *>()->isEnabled());
    // At 100 ms a byte only about five bytes can have come, and the unfinished file must be
    // removed.
    QCOMPARE(QDir(downloads()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(!QFile::exists(record()));
    dialog->close();
}

// The button and the Escape key reach the dialog by different ways, so each has its own row.
void TestInstalledUpdate::closingTheDialogWhileThePackageDownloadsEndsIt_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Close") << false;
    QTest::newRow("Escape") << true;
}

void TestInstalledUpdate::closingTheDialogWhileThePackageDownloadsEndsIt()
{
    QFETCH(bool, escape);
    const QString deb = QStringLiteral("/corvaso-terminal_0.7.0_all.deb");
    QTemporaryDir profile;
    MainWindow window(profile.path(), false);
    // The slow server supplies just the package. The signature comes quickly, so the dialog is
    // soon in the middle of the package download.
    auto *dialog = startOffer(window, slow.url(deb), server.url(deb) + QStringLiteral(".sig"));
    const QPointer<UpdateDialog> watched(dialog);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->state, QStringLiteral("available"), 10000);
    buttonNamed(dialog, QStringLiteral("Update Now"))->click();
    // The package file is open and the host still sending into it.
    const int dripped = slow.dripped;
    // The download is written under its final name from the start, so the file is visible before
    // it is complete. Two more bytes show that the transfer is under way when the dialog is
    // closed.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(saved()) && slow.dripped >= dripped + 2, 20000);
    QCOMPARE(dialog->state, QStringLiteral("installing"));
    if (escape) {
        QTest::keyClick(dialog, Qt::Key_Escape);
    } else {
        QPushButton *close = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close);
        QVERIFY(close && close->isEnabled() && close->isVisible());
        QTest::mouseClick(close, Qt::LeftButton);
    }
    // The dialog must be gone within 5 seconds, far sooner than the package could arrive at ten
    // bytes a second.
    QTRY_VERIFY_WITH_TIMEOUT(!watched, 5000);
    QCOMPARE(QDir(downloads()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // The partial file is already removed; this also requires the request itself to end, so that
    // nothing goes on receiving.
    QTRY_COMPARE_WITH_TIMEOUT(openRequests(), 0, 10000);
    QVERIFY(!QFile::exists(record()));
}

// One binary plays two parts: started normally it runs TestUpdate, and started again by that class
// with the environment variable set it runs TestInstalledUpdate. The result is 0 when no test
// failed, which the outer test relies on.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    if (qEnvironmentVariableIsSet("CORVASO_TEST_INSTALLED")) {
        TestInstalledUpdate installed;
        // Passes the program's name alone, so the inner run executes all of its tests.
        return QTest::qExec(&installed, QStringList{QCoreApplication::arguments().value(0)});
    }
    TestUpdate test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_update.moc"

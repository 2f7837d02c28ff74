/*
 * Drives one tab's session from idle through connect, traffic and disconnect to its destruction.
 * Some tests start a real /bin/sh and wait for its output. Others put in a RecordingTransport with
 * tab.record(), feed the tab through receive, and look at what it would send. The RLogin tests
 * connect to a scripted local server and read the user names it hears. Output is checked in two
 * places, the text capture with its growing stream position and the terminal's screen, because
 * some text must reach only one of them.
 */
#include "session_fixture.h"

#include "app/vault.h"
#include "secret_service.h"
#include "session/transport_pty.h"
#include "tst_transport_socket_peers.h"

#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The scripts are passed to /bin/sh as an argument, so the file needs no execute permission.
QString scriptFile(const QTemporaryDir &dir, const QString &name, const QByteArray &body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(body);
    return path;
}

QJsonObject shellTab(const QString &args = QString())
{
    return QJsonObject{{"shell", "/bin/sh"}, {"shellArgs", args}};
}

// The text capture keeps this many UTF-16 units, the terminal this many raw bytes.
constexpr qsizetype captureLimit = 2097152;
constexpr qsizetype rawCaptureLimit = 1048576;

QJsonObject rloginTab(quint16 port, const QString &credential, const QString &username)
{
    return QJsonObject{{"protocol", "RLogin"}, {"host", "127.0.0.1"}, {"port", port},
                       {"rloginCredential", credential}, {"username", username}};
}

// The client and server user names an RLogin server hears first, or a failure.
bool rloginUsers(ScriptedPeer &peer, QByteArray &users, QString &error)
{
    if (!peer.accept()) {
        error = peer.lastError();
        return false;
    }
    // NUL, client user, NUL, server user, NUL, terminal/speed, NUL.
    QDeadlineTimer deadline(5000);
    // Waiting turns the event loop, which lets the tab connect and write. The fourth NUL ends the
    // handshake.
    while (peer.received.count('\0') < 4 && !deadline.hasExpired())
        QTest::qWait(5);
    // Finds the third NUL: the first is at 0, the inner search finds the one after the client
    // user, the outer one that after the server user. For client-name and sysop they lie at 0, 12
    // and 18, so the first 18 bytes are returned, without the closing NUL.
    const qsizetype afterServer = peer.received.indexOf('\0', peer.received.indexOf('\0', 1) + 1);
    if (afterServer < 0) {
        error = QStringLiteral("No RLogin handshake: ") + QString::fromLatin1(peer.received.toHex(' '));
        return false;
    }
    users = peer.received.left(afterServer);
    return true;
}

} // namespace

class SessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aNewTabIsIdleAndSendsNothing();
    void aLocalShellRunsWhatIsTyped();
    void aGridChangeReachesTheShell();
    void theShellEndingShowsWhyAndLeavesTheTabDisconnected();
    void aUserDisconnectShowsDisconnectedAndReportsNoEnd();
    void aReconnectKeepsTheStreamPositionGrowing();
    void aPreConnectProgramThatCannotStartStopsTheConnect();
    void anUnknownProtocolIsRefused();
    void sshSessionsChooseTheirEngine_data();
    void sshSessionsChooseTheirEngine();
    void theCaptureKeepsItsLimitAndStreamSaysWhatWasDropped();
    void streamAnswersOnlyAnErrorWhileLocked();
    void receivedTextIsDecoded_data();
    void receivedTextIsDecoded();
    void typedTextIsEncodedForTheSession_data();
    void typedTextIsEncodedForTheSession();
    void rawBytesAreSentUnchanged();
    void nothingIsSentWhileLocked();
    void aCp437TabTypesBytesTheChildReads();
    void oneAnswerbackPerChunk();
    void aPasswordPromptIsNoticedAndForgotten();
    void recordingKeepsOneStepForATypedSecret();
    void localEchoShowsTypingOnlyOnTheScreen();
    void theOpenUploadChooserSwallowsTheLine();
    void applyKeepsTheConnectionAndPassesTheGrid();
    void theLogonSequenceLogsIntoAShellScript();
    void anExpectLineWithoutATabStopsTheSequence();
    void anSftpTabIsReadyAtItsFirstPrompt();
    void aLabelKeepsRemoteTitlesOut();
    void theBellDoesWhatTheSessionChose_data();
    void theBellDoesWhatTheSessionChose();
    void ansiBbsStreamsSwitchIceColours();
    void highGlyphsOfTheScoTranslatorShowInEveryEncoding_data();
    void highGlyphsOfTheScoTranslatorShowInEveryEncoding();
    void anInitialReturnReachesAReadyShell();
    void theLogonScriptIsAskedForAfterTheStart();
    void theIdleStringKeepsAQuietLineAlive();
    void rloginCredentialsComeFromTheSettings_data();
    void rloginCredentialsComeFromTheSettings();
    void anRloginSecretComesFromTheVault();
    void aSlowVaultLeavesTheTabConnectingWhileTheEventLoopTurns();
    void closingATabEndsItsShell();
};

void SessionTest::aNewTabIsIdleAndSendsNothing()
{
    TabFixture tab(shellTab());
    QCOMPARE(tab.page->statusText, QStringLiteral("Disconnected"));
    QVERIFY(!tab.page->transport);
    // A tab that was never connected counts as closed by the user.
    QVERIFY(tab.page->userClosed);
    QVERIFY(!tab.page->connecting);
    QCOMPARE(tab.page->tabId.size(), 36);
    // Without a transport both calls must do nothing; in particular they must not start a
    // connection.
    tab.page->send("ls\r", false);
    tab.page->sendBytes("ls\r");
    QVERIFY(!tab.page->transport);
}

void SessionTest::aLocalShellRunsWhatIsTyped()
{
    TabFixture tab(shellTab());
    int changes = 0;
    tab.page->onChanged = [&] { ++changes; };
    tab.page->connectSession();
    QVERIFY(tab.page->connecting);
    QVERIFY(tab.page->transport && tab.page->transport->running);
    QCOMPARE(tab.page->statusText, QStringLiteral("Connected"));
    // The shell works out the number, so "42done" can only come from its output. The echo of the
    // typed line shows the unsolved sum.
    tab.page->send("echo $((6 * 7))done\r", false);
    QTRY_VERIFY2(tab.screen().contains("42done"), qPrintable(tab.screen()));
    QVERIFY(tab.page->capture.contains("42done"));
    QVERIFY(changes > 0);
}

void SessionTest::aGridChangeReachesTheShell()
{
    TabFixture tab(shellTab());
    tab.page->connectSession();
    // The grid changes after the shell has started, so the new size has to be passed on to the
    // running terminal line. stty prints rows before columns, the order setGrid takes.
    tab.page->terminal->setGrid(30, 100);
    tab.page->send("stty size\r", false);
    QTRY_VERIFY2(tab.screen().contains("30 100"), qPrintable(tab.screen()));
}

void SessionTest::theShellEndingShowsWhyAndLeavesTheTabDisconnected()
{
    TabFixture tab(shellTab());
    tab.page->connectSession();
    tab.page->send("exit 5\r", false);
    QTRY_COMPARE(tab.page->statusText, QStringLiteral("Process exited (5)"));
    QVERIFY(!tab.page->connecting);
    // The transport object stays after the shell has ended; only its running flag tells that it is
    // of no more use.
    QVERIFY(!tab.page->transport->running);
    // A tab that is neither connecting nor running is what the window calls disconnected.
    tab.page->send("echo again\r", false);
    QVERIFY(!tab.screen().contains("again"));
}

void SessionTest::aUserDisconnectShowsDisconnectedAndReportsNoEnd()
{
    TabFixture tab(shellTab());
    tab.page->connectSession();
    // Waiting for output makes sure that the shell is up before it is disconnected.
    QTRY_VERIFY(!tab.page->capture.isEmpty());  // the prompt
    const auto *pty = dynamic_cast<PtyTransport *>(tab.page->transport);
    QVERIFY(pty && pty->pid > 0);
    // The path is noted before the disconnect. It vanishes only when the process has ended and
    // been reaped.
    const QString shellProcess = QStringLiteral("/proc/%1").arg(pty->pid);
    tab.page->disconnectSession();
    QCOMPARE(tab.page->statusText, QStringLiteral("Disconnected"));
    QVERIFY(tab.page->userClosed);
    QVERIFY(!tab.page->connecting);
    QVERIFY(tab.page->transport && !tab.page->transport->running);
    // The shell's end, once it has come, changes nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(shellProcess), 10000);
    // One more turn of the event loop lets a late end notice arrive, which must not replace the
    // status.
    QCoreApplication::processEvents();
    QCOMPARE(tab.page->statusText, QStringLiteral("Disconnected"));
}

void SessionTest::aReconnectKeepsTheStreamPositionGrowing()
{
    TabFixture tab(shellTab());
    // Text counts towards the stream even without a connection: six characters move the end to 6.
    tab.page->receive("before");
    QCOMPARE(tab.page->streamEnd(), 6);
    tab.page->connectSession();
    // Connecting empties the capture but goes on counting from the old end, so a position that a
    // reader noted earlier never points at newer text.
    QCOMPARE(tab.page->connectStart, 6);
    QCOMPARE(tab.page->captureStart, 6);
    QTRY_VERIFY(!tab.page->capture.isEmpty());
    const qint64 end = tab.page->streamEnd();
    const int firstShell = static_cast<PtyTransport *>(tab.page->transport)->pid;
    tab.page->connectSession();
    QVERIFY(static_cast<PtyTransport *>(tab.page->transport)->pid != firstShell);
    // The event loop does not turn between reading the end and reconnecting, so no output can slip
    // in and move the position.
    QCOMPARE(tab.page->connectStart, end);
    QVERIFY(tab.page->capture.isEmpty());
    // The logon sequence looks only at text from the new connection on; a prompt left over from
    // the old one must not trigger an answer.
    QCOMPARE(tab.page->property("logonFrom").toDouble(), double(end));
}

void SessionTest::aPreConnectProgramThatCannotStartStopsTheConnect()
{
    TabFixture tab(shellTab());
    tab.page->profile["preConnect"] = "/nonexistent/corvaso-pre \"an argument\"";
    tab.page->connectSession();
    QCOMPARE(tab.page->statusText, QStringLiteral("Pre-connect program could not start."));
    QVERIFY(!tab.page->connecting);
    // Here the transport was already made when the connect stopped, unlike with an unknown
    // protocol, where none is created.
    QVERIFY(tab.page->transport && !tab.page->transport->running);

    // Blanks only: nothing to start, and the connect goes on.
    tab.page->profile["preConnect"] = "   ";
    // The failed attempt must not hinder a second one on the same tab.
    tab.page->connectSession();
    QVERIFY(tab.page->connecting);
    QVERIFY(tab.page->transport->running);
}

// The refusal comes before any transport exists, so only the status text tells of it.
void SessionTest::anUnknownProtocolIsRefused()
{
    TabFixture tab(QJsonObject{{"protocol", "Gopher"}});
    tab.page->connectSession();
    QCOMPARE(tab.page->statusText, QStringLiteral("Unsupported protocol: Gopher"));
    QVERIFY(!tab.page->transport);
    QVERIFY(!tab.page->connecting);
}

void SessionTest::sshSessionsChooseTheirEngine_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("openSsh");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("built-in") << "Built-in (libssh)" << "" << false << QStringList();
    QTest::newRow("OpenSSH asked for") << "OpenSSH" << "" << true << QStringList();
    // An option that the built-in engine cannot honour moves the session to OpenSSH, and the user
    // is told which option did it.
    QTest::newRow("option only OpenSSH knows")
        << "Built-in (libssh)" << "SendEnv LANG" << true
        << QStringList{"Using OpenSSH for this session: the built-in engine does not support the "
                       "OpenSSH option SendEnv yet."};
}

// The built-in engine is not part of this program yet and refuses plainly; the
// OpenSSH client starts, with a notice when the tab fell back to it.
void SessionTest::sshSessionsChooseTheirEngine()
{
    QFETCH(QString, engine);
    QFETCH(QString, options);
    QFETCH(bool, openSsh);
    QFETCH(QStringList, messages);
    // The checks look only at the state right after connectSession, so it does not matter whether
    // a server answers on this port.
    TabFixture tab(QJsonObject{{"protocol", "SSH2"}, {"host", "127.0.0.1"}, {"port", 1},
                               {"sshEngine", engine}, {"sshOptions", options}});
    QStringList seen;
    tab.page->onMessage = [&](const QString &text) { seen << text; };
    tab.page->connectSession();
    // The OpenSSH client runs as a child process on a pseudo-terminal, so the type of the
    // transport shows which engine was chosen.
    QCOMPARE(dynamic_cast<PtyTransport *>(tab.page->transport) != nullptr, openSsh);
    QCOMPARE(tab.page->connecting, openSsh);
    if (!openSsh)
        QVERIFY2(tab.page->statusText.contains("not available yet"), qPrintable(tab.page->statusText));
    QCOMPARE(seen, messages);
    // Ends the client that may still be trying to connect.
    tab.page->disconnectSession();
}

void SessionTest::theCaptureKeepsItsLimitAndStreamSaysWhatWasDropped()
{
    TabFixture tab(shellTab());
    const QByteArray block(65536, 'x');
    qint64 fed = 0;
    // Feeds 100 characters more than the capture keeps. The limit is 32 blocks of 65536, so the
    // 33rd round sends a block cut to the 100 that are left.
    while (fed < captureLimit + 100) {
        const QByteArray chunk = fed + block.size() > captureLimit + 100
                                     ? block.left(captureLimit + 100 - fed)
                                     : block;
        tab.page->receive(chunk);
        fed += chunk.size();
    }
    QCOMPARE(tab.page->capture.size(), captureLimit);
    // The oldest 100 characters have been dropped, and the start has moved by as many: 2097252 fed
    // less 2097152 kept.
    QCOMPARE(tab.page->captureStart, 100);
    QCOMPARE(tab.page->terminal->rawCapture().size(), rawCaptureLimit);

    // Position 0 is no longer kept, so the answer begins at 100 and says that something is
    // lacking.
    QJsonObject old = tab.page->stream(0);
    QCOMPARE(old.value("truncated").toBool(), true);
    // Positions travel as JSON numbers, hence the comparison as doubles.
    QCOMPARE(old.value("start").toDouble(), 100.0);
    QCOMPARE(old.value("end").toDouble(), double(captureLimit + 100));
    QCOMPARE(old.value("text").toString().size(), captureLimit);

    tab.page->receive("tail");
    // A reader that continues from the former end gets just the new text. The characters dropped
    // to make room for it lie before its position, so nothing counts as truncated.
    QJsonObject recent = tab.page->stream(captureLimit + 100);
    QCOMPARE(recent.value("truncated").toBool(), false);
    QCOMPARE(recent.value("text").toString(), QStringLiteral("tail"));

    // A position past the end is pulled back to it: the answer is empty, and neither an error nor
    // truncated.
    QJsonObject beyond = tab.page->stream(1LL << 40);
    QCOMPARE(beyond.value("start").toDouble(), beyond.value("end").toDouble());
    QCOMPARE(beyond.value("text").toString(), QString());
    QCOMPARE(beyond.value("truncated").toBool(), false);
}

void SessionTest::streamAnswersOnlyAnErrorWhileLocked()
{
    TabFixture tab(shellTab());
    tab.page->receive("secret output");
    tab.page->terminal->setLocked(true);
    // The whole object is compared, so the answer may hold neither text nor positions beside the
    // error.
    QCOMPARE(tab.page->stream(0), QJsonObject({{"error", "Session is locked"}}));
}

void SessionTest::receivedTextIsDecoded_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("text");
    // The bytes c9, cd and bb are the corner, the bar and the other corner in CP437. They come in
    // two chunks that must join up.
    QTest::newRow("CP437 box") << "CP437" << QByteArray("\xc9\xcd") << QByteArray("\xbb") << QStringLiteral("╔═╗");
    QTest::newRow("CP437 accents") << "CP437" << QByteArray("caf\x82") << QByteArray() << QStringLiteral("café");
    QTest::newRow("ISO-8859-1") << "ISO-8859-1" << QByteArray("caf\xe9") << QByteArray() << QStringLiteral("café");
    // The letter is c3 a9 and the chunk ends between the two, so the decoder has to remember the
    // first byte until the next receive.
    QTest::newRow("UTF-8 split in a character") << "UTF-8" << QByteArray("caf\xc3") << QByteArray("\xa9")
                                                << QStringLiteral("café");
    // A codec name that is not known must not stop the session; the text is read as UTF-8.
    QTest::newRow("unknown codec is UTF-8") << "no-such-codec" << QByteArray("caf\xc3\xa9")
                                            << QByteArray() << QStringLiteral("café");
}

void SessionTest::receivedTextIsDecoded()
{
    QFETCH(QString, encoding);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, text);
    TabFixture tab(QJsonObject{{"encoding", encoding}});
    tab.page->receive(first);
    tab.page->receive(second);
    QCOMPARE(tab.page->capture, text);
    QVERIFY2(tab.screen().startsWith(text), qPrintable(tab.screen()));
}

void SessionTest::typedTextIsEncodedForTheSession_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("CP437 e acute") << "CP437" << QStringLiteral("é") << QByteArray("\x82");
    QTest::newRow("CP437 box corner") << "CP437" << QStringLiteral("╔") << QByteArray("\xc9");
    // A character that the encoding lacks is sent as a question mark instead of being dropped.
    QTest::newRow("CP437 euro has no byte") << "CP437" << QStringLiteral("€") << QByteArray("?");
    // CP437 draws this face for code 1, but sent as a byte that would be Control-A, so it is
    // replaced as well.
    QTest::newRow("CP437 control glyph is not a control") << "CP437" << QStringLiteral("☺") << QByteArray("?");
    QTest::newRow("CP437 ascii") << "CP437" << QString("ls -l\r") << QByteArray("ls -l\r");
    QTest::newRow("lower-case cp437 is not the table") << "cp437" << QString("ok") << QByteArray("ok");
    QTest::newRow("ISO-8859-1") << "ISO-8859-1" << QStringLiteral("é") << QByteArray("\xe9");
    // Windows-1252 has the euro at 0x80, a place where ISO-8859-1 has only a control code.
    QTest::newRow("Windows-1252 euro") << "Windows-1252" << QStringLiteral("€") << QByteArray("\x80");
    QTest::newRow("UTF-8") << "UTF-8" << QStringLiteral("é") << QByteArray("\xc3\xa9");
}

void SessionTest::typedTextIsEncodedForTheSession()
{
    QFETCH(QString, encoding);
    QFETCH(QString, typed);
    QFETCH(QByteArray, wire);
    TabFixture tab(QJsonObject{{"encoding", encoding}});
    // This transport keeps what the tab sends in its sent field, so the wire bytes can be compared
    // without a peer.
    RecordingTransport *transport = tab.record();
    // Typed text is handed over as UTF-8 whatever the session uses; send turns it into the
    // session's encoding.
    tab.page->send(typed.toUtf8(), false);
    QCOMPARE(transport->sent, wire);
}

void SessionTest::rawBytesAreSentUnchanged()
{
    TabFixture tab(QJsonObject{{"encoding", "UTF-8"}});
    RecordingTransport *transport = tab.record();
    QByteArray high;
    // The loop variable is an int so that it can pass 0xff and end the loop. These 128 bytes in a
    // row are not valid UTF-8, so a pass through text would change them.
    for (int b = 0x80; b <= 0xff; ++b)
        high += char(b);
    tab.page->sendBytes(high);
    QCOMPARE(transport->sent, high);
}

void SessionTest::nothingIsSentWhileLocked()
{
    // Local echo is on so that a key that slipped past the lock would also show on the screen.
    TabFixture tab(QJsonObject{{"localEcho", true}});
    RecordingTransport *transport = tab.record();
    tab.page->recording = true;
    tab.page->terminal->setLocked(true);
    tab.page->send("typed", false);
    tab.page->sendBytes("raw");
    tab.page->paste("pasted", false);
    QVERIFY(transport->sent.isEmpty());
    QVERIFY(tab.page->recordedSteps.isEmpty());
    tab.page->terminal->setLocked(false);
    QVERIFY(!tab.screen().contains("typed"));

    // The lock is off by now; a transport that no longer runs must stop the text just as well.
    transport->running = false;
    tab.page->send("closed", false);
    QVERIFY(transport->sent.isEmpty());
}

void SessionTest::aCp437TabTypesBytesTheChildReads()
{
    TabFixture tab(QJsonObject{{"encoding", "CP437"}});
    // Raw mode hands over each byte unchanged and without waiting for a line end. "ready" is
    // printed only after that, so the test does not type too early. head takes two bytes, od shows
    // them in hex, and the sleep keeps the session open meanwhile.
    const QString script = scriptFile(tab.dir, "read.sh",
                                      "stty raw -echo\necho ready\nhead -c 2 | od -An -tx1\nsleep 5\n");
    tab.page->profile["shell"] = "/bin/sh";
    tab.page->profile["shellArgs"] = script;
    tab.page->connectSession();
    QTRY_VERIFY(tab.page->capture.contains("ready"));
    tab.page->send(QStringLiteral("é╔").toUtf8(), false);
    // The accented e is 82 and the corner c9 in CP437. In UTF-8 the first two bytes would have
    // been c3 a9.
    QTRY_VERIFY2(tab.page->capture.contains("82 c9"), qPrintable(tab.page->capture));
}

void SessionTest::oneAnswerbackPerChunk()
{
    TabFixture tab(QJsonObject{{"answerback", "corvaso"}});
    RecordingTransport *transport = tab.record();
    // 0x05 is ENQ, the request for the answerback. Two requests in one chunk bring one answer,
    // while a request in a later chunk is answered again.
    tab.page->receive("\x05 and \x05");
    QCOMPARE(transport->sent, QByteArray("corvaso"));
    tab.page->receive("no request");
    QCOMPARE(transport->sent, QByteArray("corvaso"));
    tab.page->receive("\x05");
    QCOMPARE(transport->sent, QByteArray("corvasocorvaso"));
}

void SessionTest::aPasswordPromptIsNoticedAndForgotten()
{
    TabFixture tab(shellTab());
    // The chunks go to one tab in turn, and each result depends on the unfinished last line. A
    // line break therefore ends a prompt, blanks after the colon do no harm, and a question mark
    // can end a prompt too. "Spinning" contains the letters pin but is no prompt, whereas "PIN" as
    // a word is.
    const QList<QPair<QByteArray, bool>> chunks{
        {"login: ", false},
        {"bob\r\nPassword: ", true},
        {"\r\n", false},
        {"Enter passphrase for key '/home/bob/.ssh/id':  ", true},
        {"\r\nWelcome\r\n$ ", false},
        {"\r\nVerification code?", true},
        {"\r\nSpinning: ", false},
        {"\r\nYour PIN:", true},
    };
    for (const auto &[chunk, prompt] : chunks) {
        tab.page->receive(chunk);
        QVERIFY2(tab.page->property("sensitivePrompt").toBool() == prompt, chunk.constData());
    }
}

void SessionTest::recordingKeepsOneStepForATypedSecret()
{
    TabFixture tab(shellTab());
    // Only the recorded steps matter here, but without a running transport the tab would drop the
    // typing before it is recorded.
    tab.record();
    tab.page->recording = true;
    tab.page->receive("login: ");
    tab.page->send("bob\r", false);
    tab.page->receive("bob\r\nPassword: ");
    // Four separate keys at the password prompt, the return included, must leave one step that
    // does not hold them.
    for (const char *key : {"s", "e", "c", "\r"})
        tab.page->send(key, false);
    // The line break ends the prompt, so the next typing is recorded as text again.
    tab.page->receive("\r\n$ ");
    tab.page->send("ls\r", false);
    tab.page->sendBytes("\x03");
    // "Aw==" is base64 for the single byte 03.
    const QJsonArray expected{QJsonObject{{"send", "bob\r"}}, QJsonObject{{"secret", true}},
                              QJsonObject{{"send", "ls\r"}}, QJsonObject{{"bytes", "Aw=="}}};
    QCOMPARE(tab.page->recordedSteps, expected);
}

// Typed text and raw bytes both show on the screen, decoded as the session's text: byte 82 appears
// as the same letter that was typed. The captures hold only what came from the other side, so the
// echo must stay out of them.
void SessionTest::localEchoShowsTypingOnlyOnTheScreen()
{
    TabFixture tab(QJsonObject{{"localEcho", true}, {"encoding", "CP437"}});
    RecordingTransport *transport = tab.record();
    tab.page->send(QStringLiteral("é!").toUtf8(), false);
    tab.page->sendBytes("\x82");
    QCOMPARE(transport->sent, QByteArray("\x82!\x82"));
    QVERIFY2(tab.screen().startsWith(QStringLiteral("é!é")), qPrintable(tab.screen()));
    QVERIFY(tab.page->capture.isEmpty());
    QVERIFY(tab.page->terminal->rawCapture().isEmpty());
}

void SessionTest::theOpenUploadChooserSwallowsTheLine()
{
    TabFixture tab(shellTab());
    RecordingTransport *transport = tab.record();
    // While this is set the tab discards traffic in both directions: what arrives is neither
    // captured nor shown, and what is typed is not sent. Clearing it must bring the line back at
    // once, but not the text lost meanwhile.
    tab.page->zmodemChooserOpen = true;
    tab.page->receive("while choosing");
    tab.page->send("typed", false);
    tab.page->sendBytes("raw");
    QVERIFY(tab.page->capture.isEmpty());
    QVERIFY(tab.page->terminal->rawCapture().isEmpty());
    QVERIFY(!tab.screen().contains("choosing"));
    QVERIFY(transport->sent.isEmpty());
    tab.page->zmodemChooserOpen = false;
    tab.page->receive("after");
    QCOMPARE(tab.page->capture, QStringLiteral("after"));
}

void SessionTest::applyKeepsTheConnectionAndPassesTheGrid()
{
    TabFixture tab(QJsonObject{{"columns", 100}, {"rows", 30}});
    int changes = 0;
    tab.page->onChanged = [&] { ++changes; };
    tab.page->terminal->setGrid(20, 90);  // no transport: only the change is told
    QCOMPARE(changes, 1);

    RecordingTransport *transport = tab.record();
    QJsonObject changed = tab.page->profile;
    changed["terminal"] = "WYSE60";
    changed["encoding"] = "ISO-8859-1";
    tab.page->apply(changed);
    // The same transport object has to survive, since replacing it would break a running
    // connection.
    QCOMPARE(tab.page->transport, transport);
    QVERIFY(transport->running);
    // apply tells the transport the grid. The pair holds columns first, while setGrid takes rows
    // first, so setGrid(40, 120) below becomes (120, 40).
    QCOMPARE(transport->lastSize, qMakePair(tab.page->terminal->columns(), tab.page->terminal->rows()));
    tab.page->send(QStringLiteral("é").toUtf8(), false);
    // The new encoding holds for the next key without a reconnect: e9 instead of the two UTF-8
    // bytes.
    QCOMPARE(transport->sent, QByteArray("\xe9"));
    // Wyse's clear screen, which a plain terminal would not take for one.
    tab.page->receive("old text");
    tab.page->receive("\x1b*new");
    QVERIFY2(tab.screen().startsWith("new") && !tab.screen().contains("old"), qPrintable(tab.screen()));

    tab.page->terminal->setGrid(40, 120);
    QCOMPARE(transport->lastSize, qMakePair(120, 40));
}

void SessionTest::theLogonSequenceLogsIntoAShellScript()
{
    TabFixture tab(shellTab());
    // Plays a login: it asks for a name, switches echo off for the password, and prints both
    // answers back so that the test can see what arrived.
    const QString script = scriptFile(tab.dir, "login.sh",
                                      "printf 'login: '\nread user\n"
                                      "stty -echo\nprintf 'Password: '\nread pass\nstty echo\n"
                                      "echo\necho \"welcome $user:$pass\"\nsleep 5\n");
    tab.page->profile["shellArgs"] = script;
    // Each line holds a text to wait for, a tab, and the answer. The answer has a backslash and an
    // r as two characters, which are turned into a carriage return before sending.
    tab.page->profile["expectSend"] = "login: \tbob\\r\n\nPassword: \tsesame\\r\n";
    tab.page->connectSession();
    QTRY_VERIFY(tab.screen().contains("welcome bob:sesame"));
    // The index names the next step to wait for, so 2 means that both lines were used.
    QCOMPARE(tab.page->property("logonIndex").toInt(), 2);
    // The script switched echo off, so the password itself never came back.
    QVERIFY2(tab.page->capture.contains("Password: \r\nwelcome"), qPrintable(tab.page->capture));
}

void SessionTest::anExpectLineWithoutATabStopsTheSequence()
{
    // The middle line has no tab, so it has neither a text to wait for nor an answer.
    TabFixture tab(QJsonObject{{"expectSend", "first\tone\\n\nno tab here\nlater\ttwo"}});
    RecordingTransport *transport = tab.record();
    // These are set by hand, because no connectSession runs here to start the sequence at its
    // first line and at stream position 0.
    tab.page->setProperty("logonIndex", 0);
    tab.page->setProperty("logonFrom", 0.0);
    // "first" triggers its answer and moves the index to 1, the malformed line. There the sequence
    // stops, though "later" is already in the text.
    tab.page->receive("first later");
    QCOMPARE(transport->sent, QByteArray("one\n"));
    // Neither the words of the malformed line nor the text of the line after it may set the
    // sequence going again.
    tab.page->receive("later no tab here later");
    QCOMPARE(transport->sent, QByteArray("one\n"));
    QCOMPARE(tab.page->property("logonIndex").toInt(), 1);
}

void SessionTest::anSftpTabIsReadyAtItsFirstPrompt()
{
    TabFixture tab(QJsonObject{{"protocol", "SFTP"}});
    RecordingTransport *transport = tab.record();
    transport->ready = false;
    // The commands are held back, since the line is not ready before the first prompt.
    tab.page->queueSftp("put a.txt\rput b.txt\r");
    tab.page->receive("Connected to host.\r\n");
    QVERIFY(!transport->ready);
    // The prompt is cut in two, so it has to be found in the text gathered so far and not in a
    // single chunk.
    tab.page->receive("sft");
    tab.page->receive("p> ");
    QVERIFY(transport->ready);
    QCOMPARE(tab.page->statusText, QStringLiteral("Connected — SFTP"));
    // The held commands go out once and in their order, and the queue is left empty.
    QCOMPARE(transport->sent, QByteArray("put a.txt\rput b.txt\r"));
    QCOMPARE(tab.page->property("queuedSftp").toString(), QString());
    // The queue is sent at the first prompt only; a later prompt leaves this command unsent.
    tab.page->queueSftp("later\r");
    tab.page->receive("\r\nsftp> ");
    QCOMPARE(transport->sent, QByteArray("put a.txt\rput b.txt\r"));
}

void SessionTest::aLabelKeepsRemoteTitlesOut()
{
    TabFixture plain(shellTab());
    // ESC ] 2 ; up to BEL is the xterm sequence for setting the window title.
    plain.page->receive("\x1b]2;from the host\x07");
    QTRY_COMPARE(plain.page->property("remoteTitle").toString(), QStringLiteral("from the host"));

    TabFixture labelled(QJsonObject{{"label", "Mine"}});
    int changes = 0;
    labelled.page->receive("\x1b]2;from the host\x07");
    // Attached after the first title, so the counter sees only the second chunk.
    labelled.page->onChanged = [&] { ++changes; };
    labelled.page->receive("\x1b]2;again\x07");
    // Gives a title that is reported late the time to arrive; otherwise its absence would prove
    // nothing.
    QTest::qWait(50);
    QVERIFY(!labelled.page->property("remoteTitle").isValid());
    QCOMPARE(changes, 1);  // the chunk itself, not the title
}

void SessionTest::theBellDoesWhatTheSessionChose_data()
{
    QTest::addColumn<bool>("audioBell");
    QTest::addColumn<bool>("visualBell");
    QTest::newRow("flash") << false << true;
    QTest::newRow("beep and flash") << true << true;
    QTest::newRow("beep only") << true << false;
    QTest::newRow("nothing") << false << false;
}

// A visual bell lights the screen for a moment; without one the screen keeps its look.
void SessionTest::theBellDoesWhatTheSessionChose()
{
    QFETCH(bool, audioBell);
    QFETCH(bool, visualBell);
    TabFixture tab(QJsonObject{{"audioBell", audioBell}, {"visualBell", visualBell}});
    QWidget *screen = tab.page->terminal->viewport();
    tab.page->receive("ding\a");
    // The flash must be there as soon as the chunk is handled and gone within five seconds.
    // Without the visual bell the style sheet is empty from the start. The beep itself is not
    // checked, only that it brings no flash along.
    QCOMPARE(screen->styleSheet(), visualBell ? QStringLiteral("background:#ffd08a") : QString());
    QTRY_COMPARE_WITH_TIMEOUT(screen->styleSheet(), QString(), 5000);
    // The bell character itself takes no place on the screen.
    QVERIFY(tab.screen().startsWith(QStringLiteral("ding")));
}

void SessionTest::ansiBbsStreamsSwitchIceColours()
{
    TabFixture tab(QJsonObject{{"ansiBbs", true}, {"encoding", "CP437"}, {"iceColours", false}});
    Terminal *terminal = tab.page->terminal;
    // A fixed size makes sure that the sampled pixel lies within the picture.
    terminal->resize(800, 600);
    // A blinking blank on cyan: iCE colours paint its background bright instead.
    const auto background = [terminal] { return QColor(terminal->viewport()->grab().toImage().pixel(6, 6)); };
    const QColor cyan(0x00, 0xaa, 0xaa), brightCyan(0x55, 0xff, 0xff);
    // Draws one blinking blank on cyan, moves the cursor to the second row and away from the
    // sampled cell, and ends within the sequence that switches iCE colours on. Nothing may change
    // until the sequence is complete.
    tab.page->receive("\x1b[5;46m \x1b[2;1H\x1b[?33");
    QCOMPARE(background(), cyan);
    // The h completes ESC [ ? 33 h from the previous chunk, and the cell already on the screen
    // changes with it. Byte db after it is the full block in CP437.
    tab.page->receive("h\xdb");
    QCOMPARE(background(), brightCyan);
    // The switch is acted upon but not removed: the capture holds the sequences as they came, with
    // only the text decoded.
    QCOMPARE(tab.page->capture, QStringLiteral("\x1b[5;46m \x1b[2;1H\x1b[?33h█"));
    tab.page->apply(tab.page->profile);  // resets the filter, and with it the stream's choice
    // The profile has iCE colours off, so after apply the old blinking cell shows plain cyan
    // again.
    tab.page->receive("\x1b[3;1Hx");
    QCOMPARE(background(), cyan);
}

void SessionTest::highGlyphsOfTheScoTranslatorShowInEveryEncoding_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::newRow("UTF-8") << "UTF-8";
    QTest::newRow("CP437") << "CP437";
    QTest::newRow("KOI8-R") << "KOI8-R";
}

void SessionTest::highGlyphsOfTheScoTranslatorShowInEveryEncoding()
{
    QFETCH(QString, encoding);
    TabFixture tab(QJsonObject{{"terminal", "SCO-ANSI"}, {"encoding", encoding}});
    tab.page->receive("\x1b[12");
    tab.page->receive("mIM;\x1b[10mok");
    QVERIFY2(tab.screen().startsWith(QStringLiteral("╔═╗ok")), qPrintable(tab.screen()));
    // The capture keeps the letters that were received; only the screen shows the glyphs.
    QCOMPARE(tab.page->capture, QStringLiteral("\x1b[12mIM;\x1b[10mok"));
}

void SessionTest::anInitialReturnReachesAReadyShell()
{
    TabFixture tab(QJsonObject{{"initialCR", true}});
    // The script waits for a line and prints it in brackets, so "got[]" appears only when an empty
    // line has arrived.
    const QString script = scriptFile(tab.dir, "cr.sh", "read line\necho \"got[$line]\"\nsleep 5\n");
    tab.page->profile["shell"] = "/bin/sh";
    tab.page->profile["shellArgs"] = script;
    tab.page->connectSession();
    QTRY_VERIFY(tab.page->capture.contains("got[]"));
}

void SessionTest::theLogonScriptIsAskedForAfterTheStart()
{
    TabFixture tab(QJsonObject{{"shell", "/bin/sh"}, {"logonScript", "/scripts/logon.lua"}});
    QString action;
    bool runningFlag = false;
    // The flag is read inside the callback because it is set only for the time of the call;
    // afterwards it must be false again.
    tab.page->onAction = [&](SessionPage *page, const QString &text) {
        action = text;
        runningFlag = page->logonScriptRunning;
    };
    tab.page->connectSession();
    // The request must not come from within connectSession but later, from the event loop.
    QVERIFY(action.isEmpty());
    QTRY_COMPARE(action, QStringLiteral("Run Script\t/scripts/logon.lua"));
    QVERIFY(runningFlag);
    QVERIFY(!tab.page->logonScriptRunning);
}

void SessionTest::theIdleStringKeepsAQuietLineAlive()
{
    TabFixture tab(QJsonObject{{"shell", "/bin/sh"}, {"idleSeconds", 1},
                               {"idleString", "echo $((40 + 2))idle\r"}});
    // Started before the connect, so the measured time cannot be shorter than the quiet second.
    // The limit is 900 ms because a timer may fire slightly early. As with the first shell test,
    // the sum tells output from echo.
    QElapsedTimer quiet;
    quiet.start();
    tab.page->connectSession();
    QTRY_VERIFY_WITH_TIMEOUT(tab.page->capture.contains("42idle"), 5000);
    QVERIFY2(quiet.elapsed() >= 900, qPrintable(QString::number(quiet.elapsed())));  // after a quiet second
}

void SessionTest::rloginCredentialsComeFromTheSettings_data()
{
    QTest::addColumn<QString>("credential");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QByteArray>("users");  // what the server hears; empty: no connection
    QTest::addColumn<QString>("status");
    // The blanks around the name are ignored, and the credential's user replaces root. The length
    // is given because of the leading NULs: two of them and five letters make 7. The client user
    // between them is empty, since this credential has no secret.
    QTest::newRow("by name, trimmed") << " box " << "root" << QByteArray("\0\0alice", 7) << QString();
    QTest::newRow("by id") << "c1" << "" << QByteArray("\0\0alice", 7) << QString();
    // Without a credential the session's own user is sent: two NULs and four letters make 6.
    QTest::newRow("none keeps the session's user") << "" << "root" << QByteArray("\0\0root", 6) << QString();
    QTest::newRow("unknown is refused")
        << "nope" << "root" << QByteArray()
        << QStringLiteral("Credential \"nope\" was not found. Check Tools → Manage credentials.");
}

void SessionTest::rloginCredentialsComeFromTheSettings()
{
    QFETCH(QString, credential);
    QFETCH(QString, username);
    QFETCH(QByteArray, users);
    QFETCH(QString, status);
    ScriptedPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    TabFixture tab(rloginTab(peer.port(), credential, username));
    // The second entry has the first one's name as its id. "box" must find the first by name; if
    // ids were tried first, the server would hear mallory.
    tab.config.setCredentials(QJsonArray{
        QJsonObject{{"id", "c1"}, {"name", "box"}, {"username", "alice"}, {"hasSecret", false}},
        QJsonObject{{"id", "box"}, {"name", "other"}, {"username", "mallory"}, {"hasSecret", false}},
    });
    tab.page->connectSession();
    if (users.isEmpty()) {
        QCOMPARE(tab.page->statusText, status);
        QVERIFY(!tab.page->connecting);
        // A refused credential must stop the session before it reaches the server, so no
        // connection may turn up.
        QVERIFY(!peer.accept(300));
        return;
    }
    QByteArray heard;
    QString error;
    QVERIFY2(rloginUsers(peer, heard, error), qPrintable(error));
    QCOMPARE(heard, users);
    tab.page->disconnectSession();
}

void SessionTest::anRloginSecretComesFromTheVault()
{
    if (const QString missing = SecretServiceFixture::missingProgram(); !missing.isEmpty())
        QSKIP(qPrintable(missing + " is not installed"));
    SecretServiceFixture service;
    QVERIFY2(service.start(), qPrintable(service.lastError()));
    QString error;
    // The secret is filed under the credential's id, not under the name by which the session
    // refers to it.
    QVERIFY2(vaultStore("cred-rl", "client-name", error), qPrintable(error));
    ScriptedPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    const QJsonArray credentials{
        QJsonObject{{"id", "cred-rl"}, {"name", "bbs"}, {"username", "sysop"}, {"hasSecret", true}},
        QJsonObject{{"id", "cred-gone"}, {"name", "gone"}, {"username", ""}, {"hasSecret", true}},
    };

    TabFixture tab(rloginTab(peer.port(), "bbs", "root"));
    tab.config.setCredentials(credentials);
    tab.page->connectSession();
    QByteArray heard;
    QVERIFY2(rloginUsers(peer, heard, error), qPrintable(error));
    // The secret is sent as the client user and the credential's user as the server user, in place
    // of root. The 18 bytes are a NUL, 11 letters, a NUL and 5 letters.
    QCOMPARE(heard, QByteArray("\0client-name\0sysop", 18));
    // The secret may be used for the connection but must not end up in the tab's profile.
    QVERIFY(tab.page->profile.value("rloginClientUser").toString() != "client-name");
    tab.page->disconnectSession();

    // This credential claims to have a secret, but none was stored under its id, so the lookup
    // fails.
    TabFixture unreadable(rloginTab(peer.port(), "gone", "root"));
    unreadable.config.setCredentials(credentials);
    unreadable.page->connectSession();
    // A reference, so that the wait below sees each later change of the status.
    const QString &status = unreadable.page->statusText;
    QTRY_VERIFY2_WITH_TIMEOUT(status.startsWith(QStringLiteral("Credential \"gone\": ")), qPrintable(status), 8000);
    // A reason has to follow the heading.
    QVERIFY(status.size() > QStringLiteral("Credential \"gone\": ").size());
    QVERIFY(!peer.accept(300));
}

// A wallet waiting for its unlock prompt, played by a stand-in secret-tool first on PATH.
void SessionTest::aSlowVaultLeavesTheTabConnectingWhileTheEventLoopTurns()
{
    QTemporaryDir bin;
    QFile tool(bin.filePath("secret-tool"));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\nsleep 1\necho client-name\n");
    // Closed before use: this writes out the buffered text, and Linux refuses to run a file that
    // is still open for writing.
    tool.close();
    QVERIFY(tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QByteArray savedPath = qgetenv("PATH");
    // The usual folders stay on the path because the script itself needs sleep.
    qputenv("PATH", bin.path().toUtf8() + ":/usr/bin:/bin");
    // The variable belongs to the whole process, so it is put back even when a check fails and
    // returns early.
    const auto restore = qScopeGuard([&] { qputenv("PATH", savedPath); });
    ScriptedPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    const QJsonArray credentials{
        QJsonObject{{"id", "cred-rl"}, {"name", "bbs"}, {"username", "sysop"}, {"hasSecret", true}}};
    int ticks = 0;
    QTimer tick;
    // Counts how often the event loop turns. One second of waiting has room for about 100 ticks;
    // the 20 asked for below leave space for a slow machine, while a lookup that blocked the loop
    // would stop the counting.
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(10);

    TabFixture tab(rloginTab(peer.port(), "bbs", "root"));
    tab.config.setCredentials(credentials);
    tab.page->connectSession();
    // connectSession has to return while the lookup is still running, with the tab shown as
    // connecting.
    QVERIFY(tab.page->connecting);
    QCOMPARE(tab.page->statusText, QStringLiteral("Connecting…"));
    QByteArray heard;
    QString error;
    QVERIFY2(rloginUsers(peer, heard, error), qPrintable(error));
    QCOMPARE(heard, QByteArray("\0client-name\0sysop", 18));
    QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
    tab.page->disconnectSession();

    // Disconnecting while the wallet thinks drops its answer: no connection follows.
    TabFixture dropped(rloginTab(peer.port(), "bbs", "root"));
    dropped.config.setCredentials(credentials);
    dropped.page->connectSession();
    // Comes before the tool has had its second, so the answer arrives at a tab that no longer
    // wants it.
    dropped.page->disconnectSession();
    // 2500 ms is well past the tool's one second, so a late answer would have had time to open a
    // connection.
    QVERIFY(!peer.accept(2500));
    QCOMPARE(dropped.page->statusText, QStringLiteral("Disconnected"));
    QVERIFY(!dropped.page->connecting);
    // The transport is made only once the secret is known, so a dropped lookup leaves none behind.
    QVERIFY(!dropped.page->transport);
}

void SessionTest::closingATabEndsItsShell()
{
    // On the heap, although only the page inside is destroyed below.
    auto tab = std::make_unique<TabFixture>(shellTab());
    tab->page->connectSession();
    const int child = static_cast<PtyTransport *>(tab->page->transport)->pid;
    QVERIFY(child > 0);
    // Only the page goes, without a disconnect before it, so its destruction alone has to end the
    // shell.
    tab->page.reset();
    // The entry disappears once the child has been reaped, so a shell left as a zombie would fail
    // here too.
    QTRY_VERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(child)));
}

QTEST_MAIN(SessionTest)
#include "tst_session.moc"

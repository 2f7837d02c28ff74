/*
 * Tests a LoginPanel from both of its sides. A worker thread blocks in PanelIo::ask() while the
 * test, on the GUI thread, types into the answer field and presses Return or Send. The QTRY macros
 * keep the event loop turning between checks, so the panel can show what the worker asked. Both
 * sides hold the PanelIo through a shared_ptr, which lets it outlive its panel. A test waits for a
 * Question's finished flag before it reads the answer.
 */
#include "sshtools/login_panel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// One question asked from a worker thread, as the SSH engine asks it.
struct Question {
    // The worker stores this last, after result and answer, so a test that has seen it true can
    // read the plain QString answer without a race.
    std::atomic<bool> finished{false};
    std::atomic<bool> result{false};
    QString answer;
    std::thread thread;

    Question(std::shared_ptr<PanelIo> io, const QString &prompt, bool echo)
    {
        // The lambda keeps its own shared_ptr, so the PanelIo stays alive during the wait even if
        // the panel is deleted. It writes back through this, so a Question must stay at one
        // address; its atomics already rule out copies and moves.
        thread = std::thread([this, io, prompt, echo] {
            QString text;
            result = io->ask(prompt, echo, text);
            answer = text;
            finished = true;
        });
    }
    // Joins first, because destroying a joinable std::thread ends the program through
    // std::terminate. This blocks until ask() has returned.
    ~Question()
    {
        if (thread.joinable())
            thread.join();
    }
};

} // namespace

// The panel's answer field and Send button, as a user finds them.
QLineEdit *answerField(LoginPanel &panel)
{
    return panel.findChild<QLineEdit *>(QStringLiteral("loginAnswer"));
}

QPushButton *sendButton(LoginPanel &panel)
{
    return panel.findChild<QPushButton *>(QStringLiteral("loginSend"));
}

class TestLoginPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aSecretIsMaskedAndNeverLogged_data()
    {
        QTest::addColumn<bool>("echo");
        QTest::addColumn<QString>("logged");
        // The log gets the prompt, then the answer only if it was echoed, then a newline.
        QTest::newRow("secret") << false << QStringLiteral("Password: \n");
        QTest::newRow("echoed") << true << QStringLiteral("Password: hunter2\n");
    }
    void aSecretIsMaskedAndNeverLogged()
    {
        QFETCH(bool, echo);
        QFETCH(QString, logged);
        LoginPanel panel;
        Question question(panel.io, QStringLiteral("Password: "), echo);
        QTRY_VERIFY_WITH_TIMEOUT(answerField(panel)->isEnabled(), 5000);
        QVERIFY(sendButton(panel)->isEnabled());
        QCOMPARE(answerField(panel)->echoMode(), echo ? QLineEdit::Normal : QLineEdit::Password);
        QTest::keyClicks(answerField(panel), QStringLiteral("hunter2"));
        QTest::keyClick(answerField(panel), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(question.finished.load(), 5000);
        QVERIFY(question.result.load());
        QCOMPARE(question.answer, QStringLiteral("hunter2"));
        QCOMPARE(panel.logText(), logged);
        // Once answered, the panel is back to its idle state, and the typed secret no longer sits
        // in the field.
        QVERIFY(!answerField(panel)->isEnabled());
        QVERIFY(!sendButton(panel)->isEnabled());
        QVERIFY(answerField(panel)->text().isEmpty());
    }

    void returnWithoutAQuestionDoesNothing()
    {
        LoginPanel panel;
        answerField(panel)->setText(QStringLiteral("stray"));
        QTest::keyClick(answerField(panel), Qt::Key_Return);
        QVERIFY(panel.logText().isEmpty());
        QCOMPARE(answerField(panel)->text(), QStringLiteral("stray"));
    }

    void closingThePanelReleasesAWaitingWorkerAtOnce()
    {
        auto panel = std::make_unique<LoginPanel>();
        // This copy is what lets the test go on using the PanelIo after panel.reset().
        std::shared_ptr<PanelIo> io = panel->io;
        Question question(io, QStringLiteral("Passphrase: "), false);
        QTRY_VERIFY_WITH_TIMEOUT(answerField(*panel)->isEnabled(), 5000);
        QVERIFY(!io->cancelled());
        panel.reset();
        QTRY_VERIFY_WITH_TIMEOUT(question.finished.load(), 2000);
        QVERIFY(!question.result.load());
        QVERIFY(io->cancelled());
        QString ignored;
        // This ask runs on the GUI thread, so it must be refused at once: if it waited, no one
        // could answer it.
        QVERIFY(!io->ask(QStringLiteral("Again: "), true, ignored));
        io->say(QStringLiteral("dropped\n"));
        QCoreApplication::processEvents();
    }

    void textsLoseTheirCarriageReturnsAndStepsShowBelow()
    {
        LoginPanel panel;
        // The GUI thread sits in join() here, so say() and status() must return without waiting
        // for it. The status is sent last, so once the step shows, the log text before it should
        // have arrived too.
        std::thread([io = panel.io] {
            io->say(QStringLiteral("Banner line\r\nSecond\r\n"));
            io->status(QStringLiteral("Authenticating"));
        }).join();
        QTRY_COMPARE_WITH_TIMEOUT(panel.step(), QStringLiteral("Authenticating"), 5000);
        QCOMPARE(panel.logText(), QStringLiteral("Banner line\nSecond\n"));
    }

    void twoPanelsNeverSeeEachOthersQuestions()
    {
        LoginPanel first;
        LoginPanel second;
        Question question(first.io, QStringLiteral("First? "), true);
        QTRY_VERIFY_WITH_TIMEOUT(answerField(first)->isEnabled(), 5000);
        QVERIFY(!answerField(second)->isEnabled());
        QVERIFY(second.logText().isEmpty());
        answerField(first)->setText(QStringLiteral("one"));
        sendButton(first)->click();
        QTRY_VERIFY_WITH_TIMEOUT(question.finished.load(), 5000);
        QCOMPARE(question.answer, QStringLiteral("one"));
    }

    void anAnswerWithNobodyWaitingIsOnlyLogged()
    {
        LoginPanel panel;
        // Puts a question on the panel directly, with no worker blocked in ask() to take the
        // answer.
        panel.askQuestion(QStringLiteral("Orphan? "), true);
        answerField(panel)->setText(QStringLiteral("late"));
        sendButton(panel)->click();
        QCOMPARE(panel.logText(), QStringLiteral("Orphan? late\n"));
        // The next real question is not answered by the stale text.
        Question question(panel.io, QStringLiteral("Real? "), true);
        QTRY_VERIFY_WITH_TIMEOUT(answerField(panel)->isEnabled(), 5000);
        // A kept "late" would have answered this question already.
        QVERIFY(!question.finished.load());
        answerField(panel)->setText(QStringLiteral("fresh"));
        sendButton(panel)->click();
        QTRY_VERIFY_WITH_TIMEOUT(question.finished.load(), 5000);
        QCOMPARE(question.answer, QStringLiteral("fresh"));
    }
};

// The .moc include after this is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestLoginPanel)
#include "tst_login_panel.moc"

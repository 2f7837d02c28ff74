// Script dialogs over the API: the questions a request shows, answered by a user (the
// modal driver) or by another connection's "dialog.answer" while the first one waits.
#include "api_client.h"
#include "modal_driver.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>


// Tests the dialogs that API requests open on a real main window, from both ends. A dialog request
// gets its reply only once its dialog closes, so whatever closes it has to be arranged before the
// request is sent. The cases do this with a ModalDriver whose steps answer the dialogs, or with
// "dialog.answer" requests sent from a driver step or a timer while the dialog is open. One window
// serves all the cases, so a case must leave no dialog open behind it.
class TstApiDialogs : public QObject {
    Q_OBJECT

    QTemporaryDir profile;
    // Declared after the profile directory: members are destroyed in reverse order, so the window
    // goes before the directory it works on is removed.
    std::unique_ptr<MainWindow> window;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(profile.isValid());
        window = std::make_unique<MainWindow>(profile.path(), true);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanupTestCase() { window.reset(); }

    void aMessageClosedWithEscapeAnswersButtonOne()
    {
        ModalDriver driver({ModalDriver::on<QMessageBox>([](QMessageBox &box) { QTest::keyClick(&box, Qt::Key_Escape); })});
        // The request names no title and no buttons, so the box falls back to the title "Script",
        // and Escape still counts as button 1.
        QCOMPARE(apiResult(*window, {{"op", "dialog.message"}, {"message", "Done."}}), (QJsonObject{{"button", 1}}));
        QCOMPARE(driver.seen(), QStringList{"Script|Done."});
    }

    void aPasswordPromptHidesItsTextAndAnswersWhatWasAccepted()
    {
        // The steps are used in order, one for each dialog: the first prompt is accepted
        // unchanged, the second is cancelled.
        ModalDriver driver({ModalDriver::on<QInputDialog>([](QInputDialog &input) { input.accept(); }),
                            ModalDriver::cancel()});
        const QJsonObject prompt{{"op", "dialog.prompt"}, {"title", "Login"}, {"message", "Password:"},
                                 {"default", "secret"}, {"password", true}};
        QCOMPARE(apiResult(*window, prompt), (QJsonObject{{"text", "secret"}, {"cancelled", false}}));
        // Cancelling drops the prefilled "secret". The flag is what tells a cancelled prompt from
        // one accepted with no text.
        QCOMPARE(apiResult(*window, prompt), (QJsonObject{{"text", ""}, {"cancelled", true}}));
        QCOMPARE(driver.shown.size(), 2);
        QVERIFY(driver.shown.at(0).password);
        QCOMPARE(driver.seen(), (QStringList{"Login|Password:|secret", "Login|Password:|secret"}));
        // Typed text is visible unless a password is asked for; an empty title stays empty.
        ModalDriver visible({ModalDriver::type("bob")});
        QCOMPARE(apiResult(*window, {{"op", "dialog.prompt"}, {"title", ""}, {"message", "Name?"}}),
                 (QJsonObject{{"text", "bob"}, {"cancelled", false}}));
        QVERIFY(!visible.shown.at(0).password);
        QCOMPARE(visible.shown.at(0).title, QString());
    }

    void aConfirmationAnsweredNoOrClosedIsNo()
    {
        // Three steps for three identical requests. The last closes the box without pressing a
        // button, which must never count as consent.
        ModalDriver driver({ModalDriver::press(QMessageBox::No), ModalDriver::press(QMessageBox::Yes),
                            ModalDriver::on<QMessageBox>([](QMessageBox &box) { box.close(); })});
        const QJsonObject confirm{{"op", "dialog.confirm"}, {"message", "Go on?"}};
        QCOMPARE(apiResult(*window, confirm), (QJsonObject{{"yes", false}}));
        QCOMPARE(apiResult(*window, confirm), (QJsonObject{{"yes", true}}));
        QCOMPARE(apiResult(*window, confirm), (QJsonObject{{"yes", false}}));
    }

    void aCancelledFileChoiceIsAnEmptyPath()
    {
        ModalDriver driver({ModalDriver::cancel()});
        // Unlike a prompt, this reply has no cancelled flag; the empty path alone says that
        // nothing was chosen.
        QCOMPARE(apiResult(*window, {{"op", "dialog.file"}}), (QJsonObject{{"path", ""}}));
        QCOMPARE(driver.seen(), QStringList{"Open file"});
    }

    void aSecondClientIsServedAndAnswersTheOpenQuestion()
    {
        // Filled inside the driver's step but checked after the first request returns: a QCOMPARE
        // failing in the lambda would only leave the lambda, not the test.
        QJsonObject version, wrongButton, answered;
        ModalDriver driver({ModalDriver::on<QMessageBox>([&](QMessageBox &) {
            // The first request waits in its question; these are other connections.
            version = apiCall(*window, {{"op", "version"}});
            // A button that does not exist is an error and leaves the question open, so the next
            // request still has something to answer.
            wrongButton = apiCall(*window, {{"op", "dialog.answer"}, {"button", "Maybe"}});
            // "yes" matches the Yes button whatever its case. Pressing it closes the box, which
            // lets the first request reply.
            answered = apiCall(*window, {{"op", "dialog.answer"}, {"button", "yes"}});
        })});
        const QJsonObject first = apiCall(*window, {{"op", "dialog.confirm"}, {"title", "Deploy"}, {"message", "Really deploy?"}});
        QCOMPARE(version.value("result").toObject(), (QJsonObject{{"version", "0.6.0"}}));
        QCOMPARE(apiErrorText(wrongButton), QStringLiteral("No such button"));
        QCOMPARE(answered.value("result").toObject().value("pressed"), QJsonValue(true));
        QVERIFY2(answered.value("result").toObject().value("text").toString().contains("Really deploy?"),
                 qPrintable(QJsonDocument(answered).toJson()));
        QCOMPARE(first.value("result").toObject(), (QJsonObject{{"yes", true}}));
    }

    void answerFillsAFormAndPressesItsButton()
    {
        // A question of the program's own with a form, such as a login panel's.
        QDialog form(window.get());
        form.setWindowTitle("Login");
        auto *layout = new QFormLayout(&form);
        auto *user = new QLineEdit;
        layout->addRow(new QLabel("User"), user);
        auto *ok = new QPushButton("&OK");
        layout->addRow(ok);
        QObject::connect(ok, &QPushButton::clicked, &form, &QDialog::accept);
        QJsonObject answered;
        // The timer fires inside form.exec(), whose event loop serves the request. Sent before
        // exec(), the answer would find no question open.
        QTimer::singleShot(50, window.get(), [&] {
            // "User" is matched against the row's label, "Other" matches no row and is ignored,
            // and "ok" finds the caption "&OK" despite its case and mnemonic mark.
            answered = apiCall(*window, {{"op", "dialog.answer"}, {"fields", QJsonObject{{"User", "alice"}, {"Other", "x"}}},
                                         {"button", "ok"}});
        });
        QTimer::singleShot(8000, &form, &QDialog::reject);  // a bound, never reached when all works
        QCOMPARE(form.exec(), int(QDialog::Accepted));
        QCOMPARE(user->text(), QStringLiteral("alice"));
        QCOMPARE(answered.value("result").toObject().value("pressed"), QJsonValue(true));
        QCOMPARE(answered.value("result").toObject().value("text").toString(), QStringLiteral("User"));
    }

    void answerWithoutAQuestionSaysSo()
    {
        QCOMPARE(apiErrorText(apiCall(*window, {{"op", "dialog.answer"}, {"button", "ok"}})), QStringLiteral("No question is open"));
    }

    void aClientThatLeavesWhileItsPromptWaitsGetsNoReply()
    {
        // A bare client, since this case must send a request and drop the connection without
        // waiting for the reply.
        ApiClient leaving(window->apiName());
        QVERIFY(leaving.connected());
        QJsonObject answered;
        ModalDriver driver({ModalDriver::on<QInputDialog>([&](QInputDialog &) {
            leaving.socket.abort();
            // Runs the event loop so the window can notice the lost connection before the prompt
            // is answered.
            QTest::qWait(50);
            answered = apiCall(*window, {{"op", "dialog.answer"}, {"button", "cancel"}});
        })});
        const QJsonObject prompt{{"op", "dialog.prompt"}, {"message", "Anyone?"}, {"token", window->apiToken()}};
        // The write returns at once; the prompt opens later, while the checks below run the event
        // loop.
        leaving.write(QJsonDocument(prompt).toJson(QJsonDocument::Compact) + '\n');
        QTRY_COMPARE_WITH_TIMEOUT(driver.shown.size(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(answered.value("ok"), QJsonValue(true), 5000);
        QCOMPARE(leaving.received, QByteArray());
        // The server's sockets are its children, so a count of zero shows that neither the client
        // that left nor the one that answered is still held.
        QTRY_COMPARE_WITH_TIMEOUT(window->apiServer().findChildren<QLocalSocket *>().size(), 0, 5000);
        QCOMPARE(apiResult(*window, {{"op", "version"}}), (QJsonObject{{"version", "0.6.0"}}));
    }
};

QTEST_MAIN(TstApiDialogs)
#include "tst_api_dialogs.moc"

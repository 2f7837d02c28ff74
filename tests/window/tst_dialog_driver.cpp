// The shared dialog driver's file step, which every window test that opens or saves a
// file goes through: it must pick the given file whatever holds the focus when it runs.
#include "modal_driver.h"

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

class DialogDriverTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theChosenFileIsTakenWhileTheNameFieldHasTheFocus_data();
    void theChosenFileIsTakenWhileTheNameFieldHasTheFocus();
};

void DialogDriverTest::theChosenFileIsTakenWhileTheNameFieldHasTheFocus_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("open") << false;
    QTest::newRow("save with a suggested name") << true;
}

// The window becomes active, and its name field takes the focus, at a moment of the
// window system's choosing; here both have happened before the step chooses.
void DialogDriverTest::theChosenFileIsTakenWhileTheNameFieldHasTheFocus()
{
    QFETCH(bool, save);
    QTemporaryDir temp;
    QVERIFY(QDir().mkpath(temp.filePath("start")) && QDir().mkpath(temp.filePath("other")));
    // A save goes to a new file: an existing one would bring the question whether to replace it.
    const QString wanted = temp.filePath("other/wanted.txt");
    QFile file(wanted);
    QVERIFY(save || file.open(QIODevice::WriteOnly));
    file.close();

    bool focused = false;
    ModalDriver driver({ModalDriver::on<QFileDialog>([&](QFileDialog &dialog) {
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        dialog.activateWindow();
        if (name && QTest::qWaitForWindowActive(&dialog)) {
            name->setFocus();
            focused = QTest::qWaitFor([name] { return name->hasFocus(); }, 5000);
        }
        ModalDriver::choose(dialog, wanted);
    })});
    const QString chosen = save ? QFileDialog::getSaveFileName(nullptr, "Save", temp.filePath("start/suggested.txt"))
                                : QFileDialog::getOpenFileName(nullptr, "Open", temp.filePath("start"));
    QVERIFY(focused);
    QCOMPARE(chosen, wanted);
}

QTEST_MAIN(DialogDriverTest)
#include "tst_dialog_driver.moc"

// A program in a local shell tab follows the window's size, in a real window on an
// X server: what curses programs read after a resize is the new size.
#include "session/session.h"
#include "session/transport.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class PtyResizeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aProgramStartedBeforeAResizeReadsTheNewWidth_data();
    void aProgramStartedBeforeAResizeReadsTheNewWidth();
};

void PtyResizeTest::aProgramStartedBeforeAResizeReadsTheNewWidth_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<int>("expected");  // 0: the tab's width after the resize
    QTest::newRow("the terminal's own size") << "" << 0;
    QTest::newRow("the session's own COLUMNS line") << "COLUMNS=33" << 33;
}

// ncurses' tput trusts COLUMNS over the terminal's size, so it shows at once whether
// the shell was handed the width it started with.
void PtyResizeTest::aProgramStartedBeforeAResizeReadsTheNewWidth()
{
    QFETCH(QString, environment);
    QFETCH(int, expected);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server: run the suite under xvfb-run");
    if (QStandardPaths::findExecutable("tput").isEmpty())
        QSKIP("tput (ncurses) is not installed");
    QTemporaryDir temp;
    const QString before = temp.filePath("before");
    const QString after = temp.filePath("after");
    MainWindow window(temp.filePath("profile"), true);
    window.resize(1200, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QString script = QStringLiteral("stty size > %1; read line; tput cols > %2.part; stty size >> %2.part; "
                                          "mv %2.part %2; read line")
                               .arg(before, after);
    SessionPage *page = window.open(
        QJsonObject{{"name", "Sizes"}, {"protocol", "Local Shell"}, {"shell", "/bin/sh"},
                    {"shellArgs", "-c \"" + script + "\""}, {"environment", environment}},
        true, nullptr);
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(fileLines(before).size() == 1, 10000);
    const int startColumns = page->terminal->columns();

    window.resize(800, 600);
    QTRY_VERIFY_WITH_TIMEOUT(page->terminal->columns() < startColumns - 10, 10000);
    const int columns = page->terminal->columns();
    const int rows = page->terminal->rows();
    page->send("\r", false);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(after), 10000);
    const QStringList lines = fileLines(after);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).toInt(), expected ? expected : columns);
    QCOMPARE(lines.at(1), QStringLiteral("%1 %2").arg(rows).arg(columns));
    window.closeSession(page, true);
}

int main(int argc, char **argv)
{
    // The resize must travel as a real window's does; without X this test skips.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    PtyResizeTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pty_resize.moc"

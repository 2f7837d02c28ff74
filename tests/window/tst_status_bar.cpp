#include "window_fixtures.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

// Messages must be seen, so this runs on a real X server where one is given.
class StatusBarTest : public QObject {
    Q_OBJECT

    QTemporaryDir temp;

private Q_SLOTS:
    void aTabMessageShowsInTheStatusBarUncovered();
};

void StatusBarTest::aTabMessageShowsInTheStatusBarUncovered()
{
    MainWindow window(temp.path(), false);
    SessionPage *page = window.open(shell("talker"), false, nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(page->onMessage);
    const QString text = QStringLiteral("Logging stopped.");
    page->onMessage(text);

    QStatusBar *bar = window.statusBar();
    QCOMPARE(bar->currentMessage(), text);
    // The message is painted from the bar's left edge; no visible widget may sit on it.
    const int needed = QFontMetrics(bar->font()).horizontalAdvance(text) + 20;
    QVERIFY2(bar->width() > needed, qPrintable(QString::number(bar->width())));
    for (QWidget *child : bar->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && child->width() > 0)
            QVERIFY2(child->geometry().left() >= needed,
                     qPrintable(QStringLiteral("%1 covers the message at %2..%3")
                                    .arg(child->metaObject()->className())
                                    .arg(child->geometry().left())
                                    .arg(child->geometry().right())));
    }
    // Once the message is gone, the status line shows again.
    bar->clearMessage();
    const auto statusLineShown = [bar] {
        for (QLabel *label : bar->findChildren<QLabel *>())
            if (label->isVisible() && label->text().contains(QStringLiteral("Local Shell")))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(statusLineShown(), 5000);
}

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    StatusBarTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_status_bar.moc"

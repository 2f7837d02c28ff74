// The application theme: the free function, the Theme submenu and what the real
// program draws with each theme.
#include "window/window.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPalette>
#include <QProcess>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Gives empty bytes for a file that cannot be opened as well as for an empty one, so callers
// compare contents rather than look for an error.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the smallest profile the tests need, with the given global settings. The file is closed
// on return, before any window or program reads it. False means that it could not be opened or
// written.
bool writeProfile(const QString &dir, const QJsonObject &global)
{
    QDir().mkpath(dir);
    QFile file(dir + "/settings.json");
    return file.open(QIODevice::WriteOnly)
        && file.write(QJsonDocument(QJsonObject{{"schema", 1}, {"sessions", QJsonArray()}, {"global", global}})
                          .toJson())
            > 0;
}

// Reads the file instead of the window's configuration, to see what was really saved. A missing
// file or key gives an empty string.
QString savedTheme(const QString &dir)
{
    return QJsonDocument::fromJson(readBytes(dir + "/settings.json"))
        .object().value("global").toObject().value("theme").toString();
}

// The application style under the style sheet, which wraps it while one is set.
QString styleName()
{
    // The sheet is taken off for the moment of asking and put back afterwards, so the call leaves
    // the look as it found it.
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(QString());
    const QString name = QApplication::style()->objectName();
    qApp->setStyleSheet(sheet);
    return name;
}

QColor windowColour()
{
    return QApplication::palette().color(QPalette::Window);
}

// Share of the picture's pixels that have exactly this colour.
double share(const QImage &image, const QColor &colour)
{
    // A fixed format of 32 bits per pixel lets each line be read as an array of QRgb, whatever
    // format the picture was loaded in.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QRgb wanted = colour.rgb();
    qint64 count = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        // The top byte is forced to opaque to match QColor::rgb(), so only red, green and blue
        // decide. Each match adds 1.
        for (int x = 0; x < rgb.width(); ++x)
            count += (line[x] | 0xff000000) == wanted;
    }
    // An empty picture would divide zero by zero; the caller checks for null pictures first.
    return double(count) / (double(rgb.width()) * rgb.height());
}

} // namespace

// The order of the tests matters: the first one fills systemPalette and systemStyle, which the
// submenu test compares against later. The theme belongs to the whole application, so each test
// passes it on to the next.
class ThemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Must run first: the first call of the process keeps the system look.
    void systemRestoresTheLookFromBeforeTheFirstCall();
    void everyNameButDarkIsLight_data();
    void everyNameButDarkIsLight();
    void theSubmenuChecksStoresAndApplies_data();
    void theSubmenuChecksStoresAndApplies();
    void screenshotsOfTheProgramWearTheTheme();

private:
    QPalette startPalette;  // as the program starts on this platform
    QPalette systemPalette; // what "System" must bring back
    QString systemStyle;
};

// Taken before any test changes the style; the screenshot test needs this untouched palette.
void ThemeTest::initTestCase()
{
    startPalette = QApplication::palette();
}

void ThemeTest::systemRestoresTheLookFromBeforeTheFirstCall()
{
    // Make the system look differ from the Fusion look, so a restore is visible.
    QApplication::setStyle("Windows");
    // Read back after the change of style and before the first theme call, because this is the
    // look that call has to remember.
    systemStyle = QApplication::style()->objectName();
    systemPalette = QApplication::palette();
    QCOMPARE(systemStyle, QString("windows"));

    // The first theme call of the process: besides applying Dark, it has to keep the look set just
    // above.
    applyApplicationTheme("Dark");
    QCOMPARE(styleName(), QString("fusion"));
    QCOMPARE(windowColour(), QColor("#17212d"));
    QCOMPARE(QApplication::palette().color(QPalette::Disabled, QPalette::ButtonText), QColor("#97a7b7"));
    QCOMPARE(QApplication::palette().color(QPalette::HighlightedText), QColor(Qt::white));
    QVERIFY(qApp->styleSheet().startsWith("QLineEdit,QPlainTextEdit,QTreeWidget"));
    QVERIFY(qApp->styleSheet().endsWith("QToolTip{padding:4px}"));

    // The second round shows that going through Dark does not replace the remembered look with the
    // dark one.
    for (int round = 0; round < 2; ++round) {
        applyApplicationTheme("System");
        QCOMPARE(styleName(), systemStyle);
        QVERIFY(QApplication::palette() == systemPalette);
        QCOMPARE(qApp->styleSheet(), QString());
        applyApplicationTheme("Dark");
        QCOMPARE(windowColour(), QColor("#17212d"));
    }
    // Leaves the system look in place for the tests that follow.
    applyApplicationTheme("System");
}

void ThemeTest::everyNameButDarkIsLight_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Light") << "Light";
    QTest::newRow("misspelled") << "Drak";
    // Names are compared with their case, so "dark" is not "Dark" and gives the light look.
    QTest::newRow("other case") << "dark";
    QTest::newRow("empty") << "";
}

void ThemeTest::everyNameButDarkIsLight()
{
    QFETCH(QString, name);
    applyApplicationTheme(name);
    QCOMPARE(styleName(), QString("fusion"));
    QCOMPARE(windowColour(), QColor("#f6f7f9"));
    QCOMPARE(QApplication::palette().color(QPalette::Base), QColor("#ffffff"));
    QCOMPARE(QApplication::palette().color(QPalette::Disabled, QPalette::Text), QColor("#687482"));
    // Light has a style sheet too; just "System" goes without one.
    QVERIFY(!qApp->styleSheet().isEmpty());
    applyApplicationTheme("System");
}

void ThemeTest::theSubmenuChecksStoresAndApplies_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("saved profile") << false;
    QTest::newRow("read-only profile") << true;
}

void ThemeTest::theSubmenuChecksStoresAndApplies()
{
    QFETCH(bool, readOnly);
    QTemporaryDir temp;
    // A name that matches no choice, so the menu has to start with nothing checked.
    QVERIFY(writeProfile(temp.path(), QJsonObject{{"theme", "Blue"}}));
    const QByteArray before = readBytes(temp.filePath("settings.json"));
    MainWindow window(temp.path(), readOnly);
    // Constructing the window already applies the stored theme.
    QCOMPARE(windowColour(), QColor("#f6f7f9"));  // an unknown name is light
    for (const char *name : {"themeChoice_System", "themeChoice_Light", "themeChoice_Dark"})
        QVERIFY2(!window.findChild<QAction *>(name)->isChecked(), name);

    QAction *dark = window.findChild<QAction *>("themeChoice_Dark");
    dark->trigger();
    QVERIFY(dark->isChecked());
    QCOMPARE(windowColour(), QColor("#17212d"));
    // The choice holds in memory in both cases; whether it reaches the file depends on the
    // read-only flag checked next.
    QCOMPARE(window.config.globals().value("theme").toString(), QString("Dark"));
    // Comparing bytes shows that a read-only window did not rewrite the file at all, not even with
    // the same settings.
    if (readOnly)
        QCOMPARE(readBytes(temp.filePath("settings.json")), before);
    else
        QCOMPARE(savedTheme(temp.path()), QString("Dark"));

    window.findChild<QAction *>("themeChoice_System")->trigger();
    // The choices exclude each other: picking another one clears the check mark.
    QVERIFY(!dark->isChecked());
    QVERIFY(QApplication::palette() == systemPalette);
    QCOMPARE(styleName(), systemStyle);
    if (!readOnly)
        QCOMPARE(savedTheme(temp.path()), QString("System"));
}

void ThemeTest::screenshotsOfTheProgramWearTheTheme()
{
    const QString program = QStringLiteral(CORVASO_BINARY_DIR "/corvaso-terminal");
    QVERIFY2(QFile::exists(program), qPrintable(program));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the program draw without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("CORVASO_NO_UPDATE_CHECK", "1");

    QTemporaryDir temp;
    const QStringList themes = {"Dark", "Light", "System"};
    // QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const QString &theme : themes) {
        QVERIFY(writeProfile(temp.filePath(theme), QJsonObject{{"theme", theme}}));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        // All three programs are started before the first is waited for, so their run times
        // overlap instead of adding up.
        process->start(program, {"--config", temp.filePath(theme), "--no-save", "--screenshot",
                                 temp.filePath(theme + ".png"), "--quit-after", "2000"});
        runs.push_back(std::move(process));
    }
    QHash<QString, QImage> pictures;
    for (size_t i = 0; i < runs.size(); ++i) {
        // The limit is generous because three programs share the machine; one that hangs fails
        // here.
        QVERIFY(runs[i]->waitForFinished(30000));
        QCOMPARE(runs[i]->exitCode(), 0);
        pictures.insert(themes[i], QImage(temp.filePath(themes[i] + ".png")));
        QVERIFY2(!pictures[themes[i]].isNull(), qPrintable(themes[i]));
    }

    // The window background of each look covers a good part of its own picture
    // and next to nothing of the others.
    const QColor dark("#17212d");
    const QColor light("#f6f7f9");
    // The programs start with the platform's own look, so the palette from before the first test
    // counts here, not systemPalette, which was taken after a change of style.
    const QColor system = startPalette.color(QPalette::Window);
    // If two of the colours were equal, one would have to be both frequent and rare in the same
    // picture.
    QVERIFY(system != dark && system != light);
    const struct {
        QString theme;
        QColor own;
    } expected[] = {{"Dark", dark}, {"Light", light}, {"System", system}};
    for (const auto &row : expected) {
        // Checks nine pairs of picture and colour. In a picture of 1000 × 800 pixels, its own
        // colour must fill more than 40000 pixels and each of the others fewer than 4000.
        for (const QColor &colour : {dark, light, system}) {
            const double part = share(pictures[row.theme], colour);
            const QString what = row.theme + " " + colour.name() + " " + QString::number(part);
            if (colour == row.own)
                QVERIFY2(part > 0.05, qPrintable(what));
            else
                QVERIFY2(part < 0.005, qPrintable(what));
        }
    }
}

QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"

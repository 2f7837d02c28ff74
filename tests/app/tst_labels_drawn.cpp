// Two labels are one handle exactly when the widget that shows them draws them
// alike with this computer's fonts: letters of other scripts drawn the same as
// Latin ones are one, letters that differ only in a mark are two.
#include "app/config_import.h"
#include "app/drawn_places.h"
#include "drawn_pairs.h"
#include "menu_look_alike.h"
#include "program_profile.h"
#include "app/setting_holds.h"
#include "app/setting_labels.h"

#include <unicode/uchar.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// A code point drawn alone on one line in `font`, as an item view draws its text,
// glyphs on whole pixels, the columns drawn in kept.
QImage drawnAlone(char32_t c, QFont font)
{
    font.setHintingPreference(QFont::PreferFullHinting);
    const QFontMetrics metrics(font);
    const QString text = QString::fromUcs4(&c, 1);
    const int line = metrics.height();
    const int width = std::max(metrics.horizontalAdvance(text), 1);
    QImage canvas(width + 2 * line, 2 * line, QImage::Format_Grayscale8);
    canvas.fill(0xff);
    {
        QPainter painter(&canvas);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(line, line / 2, width, line),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, text);
    }
    int first = canvas.width();
    int last = -1;
    for (int y = 0; y < canvas.height(); ++y) {
        const uchar *pixels = canvas.constScanLine(y);
        for (int x = 0; x < canvas.width(); ++x) {
            if (pixels[x] != 0xff) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return last < first ? QImage() : canvas.copy(first, 0, last - first + 1, canvas.height());
}

// Pixels whose shade differs by half the scale or more; images of different sizes
// are apart everywhere.
qsizetype apart(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return std::numeric_limits<qsizetype>::max();
    qsizetype count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            count += std::abs(int(a.constScanLine(y)[x]) - int(b.constScanLine(y)[x])) >= 0x80;
    }
    return count;
}

QString hex(char32_t c)
{
    return QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

class LabelsDrawnTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void labelsDrawnAlikeAreOneHandle_data();
    void labelsDrawnAlikeAreOneHandle();
    void labelsDrawnApartAreTwoHandles_data();
    void labelsDrawnApartAreTwoHandles();
    void aSampleOfEveryBlockIsOneHandleExactlyWhenDrawnAlike();
    void aTreeCuttingNamesAlikeStillTellsThemApart_data();
    void aTreeCuttingNamesAlikeStillTellsThemApart();
    void aTabTitleDrawnAsAnotherIsOneHandle_data();
    void aTabTitleDrawnAsAnotherIsOneHandle();
    void aBarNameDrawnAlikeInItsMenuIsOneBar();
    void importJudgesBarNamesInTheDesktopsMenuFont();
    void cleanup();
};

void LabelsDrawnTest::cleanup()
{
    setDrawnWidth(DrawnIn::TreeRow, 0);
    QApplication::setFont(QApplication::font(), "QMenu");
    drawnFontsChanged();
}

void LabelsDrawnTest::labelsDrawnAlikeAreOneHandle_data()
{
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("theirs");
    QTest::newRow("Greek lunate sigma, capital") << "Check disk" << "\u03F9heck disk";
    QTest::newRow("Greek lunate sigma, small") << "clean scratch" << "\u03F2lean scratch";
    QTest::newRow("Cyrillic Qa") << "Queue" << "\u051Aueue";
    QTest::newRow("Cyrillic omega") << "\u03C9 meter" << "\u0461 meter";
    QTest::newRow("Cyrillic Es with descender, capital") << "\u00C7a va" << "\u04AAa va";
    QTest::newRow("Cyrillic Es with descender, small") << "gar\u00E7on" << "gar\u04ABon";
    QTest::newRow("Greek lunate sigma in a word") << "Clean scratch" << "Clean s\u03F2rat\u03F2h";
    QTest::newRow("a form feed inside") << "Check disk" << "Che\u000Cck disk";
    QTest::newRow("a paragraph separator inside") << "Check disk" << "Che\u2029ck disk";
    QTest::newRow("a mnemonic, as the bar draws it") << "Check disk" << "C&heck disk";
}

void LabelsDrawnTest::labelsDrawnAlikeAreOneHandle()
{
    QFETCH(QString, mine);
    QFETCH(QString, theirs);
    const QString drawn = labelAsDrawn(mine, DrawnIn::BarButton);
    QVERIFY(!drawn.isEmpty());
    QCOMPARE(labelAsDrawn(theirs, DrawnIn::BarButton), drawn);
}

void LabelsDrawnTest::labelsDrawnApartAreTwoHandles_data()
{
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("theirs");
    QTest::newRow("a mark above and a mark below") << "D\u1EEBng" << "D\u1EF1ng";
    QTest::newRow("a hook and a dot below") << "M\u00E1y ch\u1EE7" << "M\u00E1y ch\u1EE5";
    QTest::newRow("an accent added") << "Reboot" << "Rebo\u00F3t";
    QTest::newRow("a zero and an O") << "R0UTER" << "ROUTER";
}

void LabelsDrawnTest::labelsDrawnApartAreTwoHandles()
{
    QFETCH(QString, mine);
    QFETCH(QString, theirs);
    for (const DrawnIn where : {DrawnIn::BarButton, DrawnIn::TreeRow, DrawnIn::MenuItem, DrawnIn::TabTitle,
                                DrawnIn::Chooser, DrawnIn::DropDown})
        QVERIFY(labelAsDrawn(mine, where) != labelAsDrawn(theirs, where));
}

// Code points of every block, drawn alone in the tree's font: those drawn alike in
// every pixel are one handle, those more than a few pixels apart are two. (Letters
// up to two pixels from the letter the look-alike table takes them for are drawn as
// it, so two of them up to four pixels apart may be one handle.)
void LabelsDrawnTest::aSampleOfEveryBlockIsOneHandleExactlyWhenDrawnAlike()
{
    // A failing run names its seed; CORVASO_TEST_SEED replays it.
    bool seeded = false;
    const quint32 given = qEnvironmentVariable("CORVASO_TEST_SEED").toUInt(&seeded);
    const quint32 seed = seeded ? given : QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    QMap<int, QList<char32_t>> blocks;  // in block order, so a seed replays the same sample
    for (char32_t c = 0x20; c <= 0x10FFFF; ++c) {
        const int block = ublock_getCode(UChar32(c));
        if (block != UBLOCK_NO_BLOCK && (c < 0xD800 || c > 0xDFFF))
            blocks[block] << c;
    }
    const QFont font = drawnPlace(DrawnIn::TreeRow).font;
    struct Drawn {
        char32_t c;
        QImage image;
        QString handle;
    };
    QList<Drawn> sample;
    for (const QList<char32_t> &points : std::as_const(blocks)) {
        for (int i = 0; i < 3; ++i) {
            const char32_t c = points.at(random.bounded(int(points.size())));
            sample.append({c, drawnAlone(c, font), labelAsDrawn(QString::fromUcs4(&c, 1), DrawnIn::TreeRow)});
        }
    }
    // Two letters of Latin drawn alike by any font, so the sample always holds a pair,
    // and two code points that fonts without them draw as the same box, one of them
    // one the look-alike table reads as another letter.
    for (const char32_t c : {U'C', U'\u03F9', U'\uA7F5', U'\uFBB1'})
        sample.append({c, drawnAlone(c, font), labelAsDrawn(QString::fromUcs4(&c, 1), DrawnIn::TreeRow)});
    int alike = 0;
    for (qsizetype i = 0; i < sample.size(); ++i) {
        for (qsizetype j = i + 1; j < sample.size(); ++j) {
            const Drawn &a = sample.at(i);
            const Drawn &b = sample.at(j);
            const qsizetype pixels = apart(a.image, b.image);
            const QString pair = hex(a.c) + " and " + hex(b.c) + ", seed " + QString::number(seed);
            if (a.image == b.image) {
                ++alike;
                QVERIFY2(a.handle == b.handle, qPrintable(pair + ": drawn alike, two handles"));
            } else if (pixels > 4) {
                QVERIFY2(a.handle != b.handle, qPrintable(pair + QStringLiteral(": %1 pixels apart, one handle").arg(pixels)));
            }
        }
    }
    QVERIFY2(alike > 0, qPrintable("seed " + QString::number(seed)));
}

namespace {

QJsonObject telnetSession(const QString &id, const QString &name, bool reboots)
{
    QJsonObject session{{"id", "5e550000-0000-4000-8000-00000000000" + id}, {"name", name}, {"folder", ""},
                        {"protocol", "Telnet"}, {"host", "127.0.0.1"}, {"port", 2323}};
    if (reboots)
        session.insert("expectSend", "\treboot\\r");
    return session;
}

// A session in Work with a tab title of its own, on a port of its own.
QJsonObject titled(const QString &id, const QString &name, const QString &label, int port)
{
    QJsonObject session = telnetSession(id, name, false);
    session.insert("folder", "Work");
    session.insert("label", label);
    session.insert("port", port);
    return session;
}

bool anyStartsWith(const QStringList &lines, const QString &start)
{
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(start); });
}

} // namespace

// A narrow tree (a dock squeezed, a window still being laid out at start) cuts
// "Router" and "Router reboot" alike, but a wider one shows them whole: half of a
// swap that leaves two rows "Router", one of them rebooting, is asked at any width.
void LabelsDrawnTest::aTreeCuttingNamesAlikeStillTellsThemApart_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QJsonArray>("before");
    QTest::addColumn<QJsonArray>("after");
    QTest::addColumn<QString>("asked");
    const QJsonArray mine{telnetSession("1", "Router", false), telnetSession("2", "Router reboot", true)};
    const QJsonArray halfSwap{telnetSession("1", "Router", false), telnetSession("2", "Router", true)};
    const QString router = "Clicking \"Router\" in the session tree";
    QTest::newRow("half a swap, the tree cutting both alike") << 30 << mine << halfSwap << router;
    QTest::newRow("half a swap, the tree barely cutting") << 60 << mine << halfSwap << router;
    QTest::newRow("half a swap, the tree cutting nothing") << 0 << mine << halfSwap << router;
}

void LabelsDrawnTest::aTreeCuttingNamesAlikeStillTellsThemApart()
{
    QFETCH(int, width);
    QFETCH(QJsonArray, before);
    QFETCH(QJsonArray, after);
    QFETCH(QString, asked);
    setDrawnWidth(DrawnIn::TreeRow, width, 20);
    const QStringList lines = importLines(settingsGate(QJsonObject{{"sessions", before}},
                                                       QJsonObject{{"sessions", after}}).all());
    QVERIFY2(anyStartsWith(lines, asked), qPrintable(lines.join(u'\n')));
}


// Two sessions the tree tells apart by name, whose tabs are told apart by their
// titles only: titles swapped, or drawn as each other's in the tab bar's font, leave
// each open tab standing for the other host.
void LabelsDrawnTest::aTabTitleDrawnAsAnotherIsOneHandle_data()
{
    QTest::addColumn<QString>("mineA");
    QTest::addColumn<QString>("mineB");
    QTest::addColumn<QString>("theirsA");
    QTest::addColumn<QString>("theirsB");
    QTest::newRow("two titles swapped") << "prod" << "test" << "test" << "prod";
    QTest::newRow("a title given the other's session's name") << "" << "test" << "test" << "prod";
    for (const DrawnSwap &swap : drawnSwaps())
        QTest::newRow(qPrintable(QStringLiteral("titles swapped as drawn, written with ") + swap.name))
            << swap.mineA << swap.mineB << swap.theirsA << swap.theirsB;
}

void LabelsDrawnTest::aTabTitleDrawnAsAnotherIsOneHandle()
{
    QFETCH(QString, mineA);
    QFETCH(QString, mineB);
    QFETCH(QString, theirsA);
    QFETCH(QString, theirsB);
    const auto sessions = [](const QString &a, const QString &b) {
        return QJsonObject{{"sessions", QJsonArray{titled("1", "prod", a, 2301), titled("2", "test", b, 2302)}}};
    };
    const QStringList lines = importLines(settingsGate(sessions(mineA, mineB), sessions(theirsA, theirsB)).all());
    const QString title = mineA.isEmpty() ? QStringLiteral("prod") : mineA;
    QVERIFY2(anyStartsWith(lines, "The tab titled \"" + title + "\": now stands for — saved session \"Work/test\" "
                                  "(telnet://127.0.0.1:2302) instead of saved session \"Work/prod\""),
             qPrintable(lines.join(u'\n')));
    // The titles the user keeps, and a new session titled as one of them, ask nothing.
    QJsonObject added = sessions(mineA, mineB);
    QJsonArray list = added.value("sessions").toArray();
    list.append(titled("3", "new", mineA.isEmpty() ? QStringLiteral("prod") : mineA, 2303));
    added.insert("sessions", list);
    QCOMPARE(importLines(settingsGate(sessions(mineA, mineB), added).all()), QStringList());
}

namespace {

const QJsonObject listCommand{{"id", "c-ls"}, {"label", "List"}, {"type", "Send String"}, {"value", "ls\\r"}};
// In a folder of its own, so the Commands tree tells the two apart.
const QJsonObject wipeCommand{{"id", "c-rm"}, {"label", "List"}, {"folder", "Other"}, {"type", "Send String"},
                              {"value", "rm -rf ~/x\\r"}};
const QString wipeLine = QStringLiteral("Command \"List\": send string — rm -rf ~/x\\r");

// The user's bars: "Main" whose "List" lists, "Admin" whose "List" wipes.
QJsonObject usersBars()
{
    return QJsonObject{{"commands", QJsonArray{listCommand, wipeCommand}},
                       {"buttonBars", QJsonArray{QJsonObject{{"id", "b-main"}, {"name", "Main"}, {"buttons", QJsonArray{"c-ls"}}},
                                                 QJsonObject{{"id", "b-admin"}, {"name", "Admin"}, {"buttons", QJsonArray{"c-rm"}}}}}};
}

// A file bringing one more bar, named `theirs`, whose "List" wipes: nothing the
// user's bars do not already do, only where a name reaches.
QJsonObject barNamed(const QString &theirs)
{
    return QJsonObject{{"schema", 1},
                       {"buttonBars", QJsonArray{QJsonObject{{"id", "b-new"}, {"name", theirs}, {"buttons", QJsonArray{"c-rm"}}}}}};
}

} // namespace

// A menu that draws with a font of its own (a desktop's smaller menu font) draws two
// bar names alike that the bar selector draws apart: the Commands tree's "Add to
// button bar" then offers one name for both bars, so a bar from outside named so is
// one bar with the user's. The pair is found by drawing, not assumed.
void LabelsDrawnTest::aBarNameDrawnAlikeInItsMenuIsOneBar()
{
    const QString mine = QStringLiteral("Main");
    const MenuLookAlike found = menuLookAlike(mine);
    const QString theirs = found.name;
    const QString menuFont = found.menuFont.toString();
    QVERIFY2(!theirs.isEmpty(), "no name drawn as \"Main\" in a small menu font and apart in the drop-down's");
    const auto withBar = [](const QString &name) {
        QJsonObject after = usersBars();
        QJsonArray bars = after.value("buttonBars").toArray();
        bars.append(barNamed(name).value("buttonBars")[0]);
        after.insert("buttonBars", bars);
        return after;
    };
    const QStringList lines = importLines(settingsGate(usersBars(), withBar(theirs)).all());
    QVERIFY2(lines.contains(wipeLine), qPrintable(theirs + " in " + menuFont + ":\n" + lines.join(u'\n')));
    // Named as the menu draws it apart too, the new bar is a bar of its own.
    const QStringList apart = importLines(settingsGate(usersBars(), withBar("Other")).all());
    QVERIFY2(apart.isEmpty(), qPrintable(apart.join(u'\n')));
}

// The windowless --import reads the fonts the desktop's theme gives the window's
// menus (here KDE's menu font, read where a display is), and refuses the bar named
// as the user's in that font; judged in another font, it would be taken.
void LabelsDrawnTest::importJudgesBarNamesInTheDesktopsMenuFont()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X display (xvfb-run) for the desktop theme's fonts");
    const MenuLookAlike found = menuLookAlike(QStringLiteral("Main"));
    QVERIFY2(!found.name.isEmpty(), "no name drawn as \"Main\" in a small menu font and apart in the drop-down's");
    QTemporaryDir dir;
    QProcessEnvironment environment = programEnvironment(dir);
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("KDE_SESSION_VERSION", "5");
    environment.insert("QT_QPA_PLATFORMTHEME", "kde");
    QVERIFY(writeAll(dir.filePath("config-home/kdeglobals"),
                     "[General]\nmenuFont=" + found.menuFont.toString().toUtf8() + "\n"));
    QJsonObject stored = usersBars();
    stored.insert("schema", 1);
    stored.insert("sessions", QJsonArray());
    QVERIFY(writeAll(dir.filePath("profile/settings.json"), json(stored)));
    QVERIFY(writeAll(dir.filePath("file.json"), json(barNamed(found.name))));
    const QStringList before = profileFiles(dir.filePath("profile"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(CORVASO_BINARY_DIR "/corvaso-terminal"),
                  {"--config", dir.filePath("profile"), "--import", dir.filePath("file.json")});
    QVERIFY(program.waitForFinished(60000));
    const QByteArray err = program.readAllStandardError();
    QVERIFY2(err.contains(wipeLine.toUtf8()), qPrintable(found.name + " in " + found.menuFont.toString() + ":\n" + err));
    QCOMPARE(program.exitCode(), 3);
    QCOMPARE(profileFiles(dir.filePath("profile")), before);
}

QTEST_MAIN(LabelsDrawnTest)
#include "tst_labels_drawn.moc"

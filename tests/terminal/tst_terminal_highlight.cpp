// Keyword rules and the highlight phrase, checked on painted pixels.

#include "terminal/terminal.h"

#include <QtTest>

namespace {

const QColor white(0xff, 0xff, 0xff);
const QColor red(0xff, 0, 0);
const QColor green(0, 0x80, 0);
const QColor phrase(0xff, 0xbf, 0x69);

// Each line of keywords is one rule: pattern, TAB, colour, and optionally TAB and 1 to read the
// pattern as a regex. The sampling below counts on cells of 8 by 16 pixels with this font, and the
// black background lets text stand out by brightness.
QJsonObject vga(const QString &keywords, bool caseSensitive = false, bool whole = false)
{
    return {{"vgaFont", true},         {"fontSize", 12},         {"foreground", "#ffffff"},
            {"background", "#000000"}, {"resizeMode", "Retain grid"}, {"columns", 40},
            {"rows", 6},               {"keywords", keywords},   {"keywordCase", caseSensitive},
            {"keywordWhole", whole}};
}

// The colour a cell's text was painted in; cells hold letters, so sample the
// brightest pixel of the cell.
QColor textColour(const QImage &image, int row, int column)
{
    QColor best(0, 0, 0);
    // The grid begins 4 pixels in from the left and top. Row 0 covers y 4 to 19, and column 3
    // covers x 28 to 35. A cell without text returns the black that best starts with.
    for (int y = 4 + row * 16; y < 4 + row * 16 + 16; ++y)
        for (int x = 4 + column * 8; x < 4 + column * 8 + 8; ++x) {
            const QColor c(image.pixel(x, y));
            if (c.red() + c.green() + c.blue() > best.red() + best.green() + best.blue())
                best = c;
        }
    return best;
}

}  // namespace

class TerminalHighlight : public QObject {
    Q_OBJECT

    QImage shot(Terminal &t)
    {
        t.viewport()->update();
        return t.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    void show(Terminal &t)
    {
        // Room for 40 by 6 cells plus the 4 pixel margin on both sides: 328 by 104.
        t.resize(40 * 8 + 8, 6 * 16 + 8);
        t.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t));
    }

private Q_SLOTS:
    void keywordRulesColourTheirMatches_data()
    {
        QTest::addColumn<QString>("keywords");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");  // one letter per column: r red, g green, w white, - blank
        QTest::newRow("no TAB is ignored") << "error" << false << false << QByteArray("error") << "wwwww";
        QTest::newRow("case folded") << "error\tred" << false << false << QByteArray("Error ERROR")
                                     << "rrrrr-rrrrr";
        QTest::newRow("case kept") << "error\tred" << true << false << QByteArray("error Error")
                                   << "rrrrr-wwwww";
        // The 1 makes the pattern a regex, and the open parenthesis makes that regex invalid, so
        // the rule is dropped and the text keeps the foreground colour. The next row has the same
        // pattern without the 1 and matches it literally.
        QTest::newRow("invalid regex skipped") << "err(or\tred\t1" << false << false << QByteArray("err(or")
                                               << "wwwwww";
        QTest::newRow("literal parenthesis") << "err(or\tred" << false << false << QByteArray("err(or")
                                             << "rrrrrr";
        QTest::newRow("regex") << "e\\d+\t#008000\t1" << false << false << QByteArray("xe12y") << "wgggw";
        QTest::newRow("whole word") << "ab\tred" << false << true << QByteArray("ab xab ab") << "rr-www-rr";
        // Both patterns match in "abcd": the first takes columns 0 to 2, and the second, which
        // covers 1 to 3, gets only column 3.
        QTest::newRow("earlier rule wins") << "abc\tred\nbcd\t#008000" << false << false << QByteArray("abcd")
                                           << "rrrg";
        QTest::newRow("bad colour does not stop later rules")
            << "ab\tnosuchcolour\nb\tred" << false << false << QByteArray("ab") << "wr";
    }

    void keywordRulesColourTheirMatches()
    {
        QFETCH(QString, keywords);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, whole);
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        Terminal t;
        t.configure(vga(keywords, caseSensitive, whole));
        show(t);
        t.feed(line);
        const QImage image = shot(t);
        for (int c = 0; c < expected.size(); ++c) {
            // A blank cell has no lit pixel and would sample as black, which is none of the three
            // colours.
            if (expected.at(c) == u'-')
                continue;
            const QColor want = expected.at(c) == u'r' ? red : expected.at(c) == u'g' ? green : white;
            QVERIFY2(textColour(image, 0, c) == want,
                     qPrintable(QStringLiteral("column %1: %2").arg(c).arg(textColour(image, 0, c).name())));
        }
    }

    void thePhraseWinsOverRules()
    {
        Terminal t;
        t.configure(vga("fail\tred"));
        show(t);
        // "AI" matches the middle of "fail" in spite of the case, so columns 1 and 2 take the
        // phrase's colour while the rule keeps 0 and 3.
        t.setHighlightPhrase(QStringLiteral("AI"));
        t.feed("fail");
        const QImage image = shot(t);
        QCOMPARE(textColour(image, 0, 0), red);
        QCOMPARE(textColour(image, 0, 1), phrase);
        QCOMPARE(textColour(image, 0, 2), phrase);
        QCOMPARE(textColour(image, 0, 3), red);
    }

    void changingOnlyWholeWordRebuildsTheRules()
    {
        Terminal t;
        t.configure(vga("ab\tred"));
        show(t);
        t.feed("xab");
        QCOMPARE(textColour(shot(t), 0, 1), red);
        // The rule text stays the same and nothing is fed again; only keywordWhole differs. If the
        // keywords alone decided on a rebuild, the old rules would stay and column 1 would still
        // be red.
        t.configure(vga("ab\tred", false, true));
        QCOMPARE(textColour(shot(t), 0, 1), white);
    }

    void anEmptyMatchingRuleCannotStallPainting()
    {
        Terminal t;
        t.configure(vga("x*\tred\t1"));
        // x* matches the empty string at any position, so a scan that resumed where such a match
        // ends would never advance.
        const QList<QColor> colours = t.highlightColours(0);  // blank line: only empty matches
        QCOMPARE(colours.size(), 40);
        // An invalid QColor means that no rule colours the cell.
        QVERIFY(std::none_of(colours.begin(), colours.end(), [](const QColor &c) { return c.isValid(); }));
        t.rebuildHighlights();
        t.feed("xx");
        QCOMPARE(t.highlightColours(0).at(1), red);
    }
};

QTEST_MAIN(TerminalHighlight)
#include "tst_terminal_highlight.moc"

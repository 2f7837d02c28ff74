// A UTF-8 tab hands received bytes to its terminal without decoding and
// encoding them again; the screen must be what the decoder's road gave, for
// characters and C1 controls cut by reads and for invalid UTF-8.

#include "session_fixture.h"

#include "session/session_utf8.h"

#include <QTextCodec>
#include <QtTest>

namespace {

// The screen and history of a terminal, cell by cell.
QString screenOf(const Terminal &t)
{
    // Text alone would hide a wrong colour or width, so the cells that carry something are
    // appended to it.
    QString out = t.screenText(true);
    for (int row = 0; row < t.historySize() + t.rows(); ++row)
        for (int c = 0; c < t.columns(); ++c) {
            const TerminalCell cell = t.absoluteCell(row, c);
            // A blank cell is listed only when it is coloured or bold. The last number joins
            // colour kind and index: kind 2 with index 1 gives 513.
            if (cell.chars[0] || !cell.fg.isDefaultForeground() || cell.attrs.bold)
                out += QStringLiteral("|%1,%2:%3/%4/%5/%6").arg(row).arg(c).arg(uint(cell.chars[0]), 0, 16)
                           .arg(uint(cell.chars[1]), 0, 16).arg(cell.width).arg(int(cell.fg.kind) * 256 + cell.fg.index);
        }
    return out + QStringLiteral("|cursor %1,%2").arg(t.cursorRow()).arg(t.cursorColumn());
}

// The screen the decoder's road gives: each chunk decoded with a stream decoder, encoded again.
QString decodedScreen(const QJsonObject &profile, const QList<QByteArray> &chunks)
{
    Terminal t;
    t.configure(profile);
    // One decoder serves all the chunks, because it keeps the start of a cut character until the
    // next call. The caller owns what makeDecoder returns.
    std::unique_ptr<QTextDecoder> decoder(QTextCodec::codecForName("UTF-8")->makeDecoder());
    for (const QByteArray &chunk : chunks)
        t.feed(decoder->toUnicode(chunk).toUtf8());
    return screenOf(t);
}

QString tabScreen(const QList<QByteArray> &chunks, QJsonObject &profile)
{
    TabFixture tab({{"encoding", "UTF-8"}, {"columns", 40}, {"rows", 6}});
    for (const QByteArray &chunk : chunks)
        tab.page->receive(chunk);
    // Hands back the page's own profile, so that the reference terminal is configured with the
    // same settings.
    profile = tab.page->profile;
    return screenOf(*tab.page->terminal);
}

}  // namespace

class SessionScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aUtf8TabShowsWhatTheDecoderShowedForEveryCut_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ASCII") << QByteArray("plain text\r\nnext line");
        QTest::newRow("two, three and four bytes") << QByteArray("\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 end");
        // The literal is split because a hex escape takes every hex digit after it: "\x9b31" would
        // be read as one escape.
        QTest::newRow("C1 CSI as 0xC2 0x9B") << QByteArray("a\xc2\x9b" "31mred\xc2\x9b" "0m b");
        // The first 0xC2 of the pair lacks its continuation byte; the second one starts a valid C1
        // CSI.
        QTest::newRow("C1 beside a Latin-1 character") << QByteArray("\xc2\xa9\xc2\x9b" "1mX\xc2\xc2\x9b" "0m");
        QTest::newRow("lone continuation bytes") << QByteArray("a\x80\xbf" "b");
        // Each form spells a character in more bytes than it needs: 0xE0 0x80 0xAF would be "/",
        // which is 0x2F alone.
        QTest::newRow("overlong forms") << QByteArray("\xc0\x80 \xe0\x80\xaf \xf0\x80\x80\xaf x");
        // 0xED 0xA0 0x80 would be U+D800, which UTF-8 does not allow.
        QTest::newRow("surrogate") << QByteArray("s\xed\xa0\x80t");
        // 0xF4 0x90 0x80 0x80 would be U+110000, one past the last code point.
        QTest::newRow("past U+10FFFF and 0xFF") << QByteArray("\xf4\x90\x80\x80 \xf5\x80 \xff z");
        QTest::newRow("a cut character before ASCII") << QByteArray("\xe4\xb8" "ab\xf0\x9f" "\r\ncd");
        QTest::newRow("lead byte at the very end") << QByteArray("end\xe4");
        QTest::newRow("byte-order mark first") << QByteArray("\xef\xbb\xbfhello \xef\xbb\xbf again");
        QTest::newRow("escape sequences") << QByteArray("\x1b[1;32mgreen\x1b[0m \x1b]2;t\x07\x1b[2;5Hx");
    }

    void aUtf8TabShowsWhatTheDecoderShowedForEveryCut()
    {
        QFETCH(QByteArray, bytes);
        QJsonObject profile;
        // This call has to come before decodedScreen, as it fills the profile that the reference
        // needs.
        const QString whole = tabScreen({bytes}, profile);
        QCOMPARE(whole, decodedScreen(profile, {bytes}));
        // Both parts keep at least one byte: four bytes are cut at 1, 2 and 3.
        for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
            const QList<QByteArray> chunks{bytes.left(cut), bytes.mid(cut)};
            const QString expected = decodedScreen(profile, chunks);
            QVERIFY2(tabScreen(chunks, profile) == expected, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        }
        // Reads of one byte split a character at all its places at once, so a four-byte one spans
        // four reads, which a single cut cannot do.
        QList<QByteArray> single;
        for (const char b : bytes)
            single.append(QByteArray(1, b));
        QCOMPARE(tabScreen(single, profile), decodedScreen(profile, single));
    }

    void validUtf8IsRecognised_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("long ASCII") << QByteArray(1000, 'a') << true;
        QTest::newRow("U+0080 and U+10FFFF") << QByteArray("\xc2\x80\xf4\x8f\xbf\xbf") << true;
        // These are the neighbours of the surrogate range, U+D800 to U+DFFF, and both are valid.
        QTest::newRow("U+D7FF and U+E000") << QByteArray("\xed\x9f\xbf\xee\x80\x80") << true;
        // A character still waiting for its last byte makes the whole run invalid, even though the
        // next read could complete it.
        QTest::newRow("cut at the end") << QByteArray("abc\xe4\xb8") << false;
        // The bad byte is the ninth, so a check that took eight bytes at a time would still have
        // to look at the rest.
        QTest::newRow("high byte after eight ASCII") << QByteArray("abcdefgh\xff") << false;
        // 0xC1 0xBF would be an overlong U+007F.
        QTest::newRow("0xC1 lead") << QByteArray("\xc1\xbf") << false;
    }

    void validUtf8IsRecognised()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(sessionUtf8Valid(bytes.constData(), bytes.size()), valid);
    }
};

QTEST_MAIN(SessionScreenTest)
#include "tst_session_screen.moc"

/*
 * Checks the conversions between CP437 bytes and Unicode text in both directions, and the BBS
 * variant that shows control bytes as glyphs. Tables fix chosen bytes and characters, while two
 * tests run through all 256 byte values, one against the system's iconv and one there and back.
 * Plain decoding keeps NUL and the controls as they are; the BBS variant drops NUL and replaces
 * part of the controls, so its result can be shorter than its input.
 */
#include "terminal/emulation_cp437.h"
#include "tst_emulation_wire.h"

#include <QtTest>

#include <iconv.h>

using namespace wire;

namespace {

// glibc's own CP437 table, an oracle written by someone else.
QString iconvCp437(const QByteArray &bytes, QString &error)
{
    // Naming the byte order keeps iconv from writing a byte-order mark, which would count as an
    // extra character. Reading the result as QChar below relies on a little-endian host.
    iconv_t cd = iconv_open("UTF-16LE", "CP437");
    if (cd == iconv_t(-1)) {
        error = "iconv has no CP437 converter";
        return {};
    }
    // iconv takes a pointer to writable input and advances it, hence the copy. Four output bytes
    // per input byte are ample, as each CP437 byte becomes one two-byte unit.
    QByteArray in = bytes;
    QByteArray out(bytes.size() * 4, '\0');
    char *inPtr = in.data();
    size_t inLeft = size_t(in.size());
    char *outPtr = out.data();
    size_t outLeft = size_t(out.size());
    const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // The descriptor is already closed here, so neither way out leaks it.
    if (rc == size_t(-1)) {
        error = "iconv failed";
        return {};
    }
    // iconv lowers outLeft by what it wrote: for 256 bytes the buffer has 1024, 512 remain, and
    // 512 / 2 gives 256 units.
    const qsizetype written = out.size() - qsizetype(outLeft);
    return QString(reinterpret_cast<const QChar *>(out.constData()), written / 2);
}

} // namespace

class Cp437Test : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One UTF-16 unit per byte, so positions in the text match positions in the input.
    void bytesDecodeOneUnitEach_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("both ends of the high half") << bytes({0x80, 0xFF}) << units({0x00C7, 0x00A0});
        QTest::newRow("ASCII and controls unchanged") << QByteArray("A\r\n") << QString("A\r\n");
        QTest::newRow("NUL kept") << NUL << units({0x0000});
        QTest::newRow("box drawing") << bytes({0xC9, 0xCD, 0xBB}) << units({0x2554, 0x2550, 0x2557});
        QTest::newRow("DEL kept as a control") << DEL << units({0x007F});
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void bytesDecodeOneUnitEach()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(cp437ToUnicode(bytes), text);
    }

    // Where the system offers no CP437 converter the test is skipped rather than failed.
    void everyByteDecodesAsTheSystemConverterDoes()
    {
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all += char(b);
        QString error;
        const QString expected = iconvCp437(all, error);
        if (!error.isEmpty())
            QSKIP(qPrintable(error));
        // The loop indexes both texts by byte value, so the oracle must have one unit for each
        // byte.
        QCOMPARE(expected.size(), 256);
        const QString decoded = cp437ToUnicode(all);
        for (int b = 0; b < 256; ++b)
            QVERIFY2(decoded[b] == expected[b],
                     qPrintable(QString("byte 0x%1: U+%2, expected U+%3")
                                    .arg(b, 2, 16, QChar('0'))
                                    .arg(decoded[b].unicode(), 4, 16, QChar('0'))
                                    .arg(expected[b].unicode(), 4, 16, QChar('0'))));
    }

    // This holds only if no two bytes decode to the same character, since one of them would come
    // back as the other.
    void everyByteSurvivesTheRoundTrip()
    {
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all += char(b);
        QCOMPARE(Wire(unicodeToCp437(cp437ToUnicode(all))), Wire(all));
    }

    void bbsTextShowsControlGlyphs_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Five bytes give four units: NUL vanishes without leaving a blank, while CR and ESC still
        // reach the terminal as controls.
        QTest::newRow("NUL dropped, smiley, house, CR, ESC")
            << bytes({0x00, 0x01, 0x7F, 0x0D, 0x1B}) << units({0x263A, 0x2302, 0x0D, 0x1B});
        QTest::newRow("BEL BS TAB LF CR ESC stay controls")
            << bytes({0x07, 0x08, 0x09, 0x0A, 0x0D, 0x1B}) << units({0x07, 0x08, 0x09, 0x0A, 0x0D, 0x1B});
        // These three have an effect on a terminal too, but here they count as pictures, unlike
        // the six in the row above.
        QTest::newRow("VT FF SO become glyphs")
            << bytes({0x0B, 0x0C, 0x0E}) << units({0x2642, 0x2640, 0x266B});
        QTest::newRow("arrows and triangles")
            << bytes({0x18, 0x19, 0x1A, 0x1C, 0x1D, 0x1E, 0x1F}) << units({0x2191, 0x2193, 0x2192, 0x221F, 0x2194, 0x25B2, 0x25BC});
        QTest::newRow("the rest of the low table")
            << bytes({0x02, 0x03, 0x04, 0x05, 0x06, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17})
            << units({0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8});
        QTest::newRow("only NULs") << bytes({0, 0, 0}) << QString();
        QTest::newRow("high half untouched") << bytes({0xB0, 0xDB}) << units({0x2591, 0x2588});
    }
    void bbsTextShowsControlGlyphs()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(cp437BbsToUnicode(bytes, cp437ToUnicode), text);
        // Without a decoder argument the outcome must be the same as with cp437ToUnicode passed
        // explicitly.
        QCOMPARE(cp437BbsToUnicode(bytes), text);
    }

    void bbsTextMapsAfterAnotherDecoder()
    {
        // A UTF-8 session: the glyph mapping works on the decoded units, not on bytes.
        const QByteArray utf8 = QByteArray("\xc3\xa9") + bytes({0x01, 0x00, 0x7F}) + "\xc2\x80";
        // The seven bytes decode to five units, and dropping the NUL leaves four. U+0080 stays as
        // it is, because only the low controls and 0x7F are mapped.
        const QString text = cp437BbsToUnicode(utf8, [](const QByteArray &b) { return QString::fromUtf8(b); });
        QCOMPARE(text, units({0x00E9, 0x263A, 0x2302, 0x0080}));
    }

    // Encoding reverses only the plain table. The glyphs that the BBS variant puts in place of
    // controls have no byte of their own here and become a question mark, like any other character
    // outside CP437.
    void textEncodesOneBytePerUnit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Wire>("bytes");
        QTest::newRow("e acute") << units({0x00E9}) << Wire(bytes({0x82}));
        QTest::newRow("smiley glyph is not a CP437 byte") << units({0x263A}) << Wire("?");
        QTest::newRow("euro sign") << units({0x20AC}) << Wire("?");
        QTest::newRow("house is not reversed") << units({0x2302}) << Wire("?");
        QTest::newRow("ASCII") << QString("abc") << Wire("abc");
        QTest::newRow("controls and NUL") << units({0x00, 0x1B, 0x7F}) << Wire(bytes({0x00, 0x1B, 0x7F}));
        QTest::newRow("no-break space") << units({0x00A0}) << Wire(bytes({0xFF}));
        QTest::newRow("C1 control has no byte") << units({0x0080}) << Wire("?");
        // The emoji is a surrogate pair in UTF-16, and each half is replaced separately, so the
        // four units give four bytes.
        QTest::newRow("emoji outside the BMP") << QString::fromUtf8("a\xf0\x9f\x98\x80" "b") << Wire("a??b");
        QTest::newRow("box corner and shade") << units({0x2554, 0x2591}) << Wire(bytes({0xC9, 0xB0}));
    }
    void textEncodesOneBytePerUnit()
    {
        QFETCH(QString, text);
        QFETCH(Wire, bytes);
        QCOMPARE(Wire(unicodeToCp437(text)), bytes);
    }
};

// Runs without an application object, which pure conversions do not need.
QTEST_APPLESS_MAIN(Cp437Test)
#include "tst_cp437.moc"

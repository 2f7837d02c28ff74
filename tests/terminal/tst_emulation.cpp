/*
 * Pins down, byte for byte, how the translator turns Wyse and SCO host streams into ANSI and which
 * bytes a key name sends for a terminal type. Rows from the _data slots run through a fresh
 * translator each time, so no state leaks from row to row. Within one stream the translator
 * carries its parser state and the SCO shift from call to call, and the cut tests rely on that by
 * feeding a stream in two pieces. A few tests set or read the translator's members directly to
 * reach its hook and its parser state.
 */
#include "terminal/emulation.h"
#include "tst_emulation_wire.h"

#include <QtTest>

using namespace wire;

namespace {

// Collects what the translator writes for a whole piece of input. Unfinished commands stay in t,
// not in the returned bytes, so a second call with the same t continues where the first stopped.
QByteArray wyseAll(EmulationTranslator &t, const QByteArray &in)
{
    QByteArray out;
    for (const char c : in)
        t.wyseByte(static_cast<unsigned char>(c), out);
    return out;
}

QByteArray scoAll(EmulationTranslator &t, const QByteArray &in)
{
    QByteArray out;
    for (const char c : in)
        t.scoByte(static_cast<unsigned char>(c), out);
    return out;
}

using Feed = QByteArray (*)(EmulationTranslator &, const QByteArray &);

// Compares translation in two pieces with translation in one go. The expected bytes come from the
// translator itself, so this proves independence from the cut, while the row-driven tests prove
// the bytes are right. The second piece writes to a new output array, so whatever a pending
// command needs has to live in the translator.
void checkEveryCut(Feed feed, const QByteArray &fixture)
{
    EmulationTranslator whole;
    const QByteArray expected = feed(whole, fixture);
    // Both ends are included: cut 0 and cut size() give an empty first or second half, which must
    // change nothing. A 3-byte fixture is thus cut at 0, 1, 2 and 3.
    for (int cut = 0; cut <= fixture.size(); ++cut) {
        EmulationTranslator split;
        QByteArray out = feed(split, fixture.left(cut));
        out += feed(split, fixture.mid(cut));
        // QVERIFY2 and QCOMPARE return from this helper only, not from the calling test, so a
        // caller should put nothing after it that depends on success.
        QVERIFY2(out == expected,
                 qPrintable(QString("cut at %1: %2").arg(cut).arg(QString::fromLatin1(wireText(out)))));
        // The shift can differ without showing in the output when no text follows it, so it is
        // compared separately.
        QCOMPARE(split.shifted, whole.shifted);
    }
}

} // namespace

class EmulationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Matching ignores case and accepts the name with or without the model number or hyphen. A
    // blank inside the name or an unknown or empty name falls back to Plain rather than failing.
    void terminalNamesMapToKinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<EmulationTranslator::Kind>("kind");
        QTest::newRow("wyse60") << "wyse60" << EmulationTranslator::Kind::Wyse;
        QTest::newRow("WY60 in capitals") << "WY60" << EmulationTranslator::Kind::Wyse;
        QTest::newRow("wyse50") << "wyse50" << EmulationTranslator::Kind::Wyse;
        QTest::newRow("wy50") << "wy50" << EmulationTranslator::Kind::Wyse;
        QTest::newRow("Wyse") << "Wyse" << EmulationTranslator::Kind::Wyse;
        QTest::newRow("scoansi") << "scoansi" << EmulationTranslator::Kind::Sco;
        QTest::newRow("SCO-ANSI") << "SCO-ANSI" << EmulationTranslator::Kind::Sco;
        QTest::newRow("sco") << "sco" << EmulationTranslator::Kind::Sco;
        QTest::newRow("ansi") << "ansi" << EmulationTranslator::Kind::Plain;
        QTest::newRow("wyse 60 with a blank") << "wyse 60" << EmulationTranslator::Kind::Plain;
        QTest::newRow("xterm-256color") << "xterm-256color" << EmulationTranslator::Kind::Plain;
        QTest::newRow("empty") << "" << EmulationTranslator::Kind::Plain;
    }
    void terminalNamesMapToKinds()
    {
        QFETCH(QString, name);
        QFETCH(EmulationTranslator::Kind, kind);
        QCOMPARE(EmulationTranslator::kindOf(name), kind);
    }

    // Each row is one complete stream, and an empty Wire() means the input is consumed without
    // output. Rows for swallowed commands often append a text byte, which shows exactly where
    // swallowing stops.
    void wyseBytesBecomeAnsi_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<Wire>("out");
        QTest::newRow("text, CR LF, BS, BEL pass") << "ab\r\n" + BS + "\a" << Wire("ab\r\n" + BS + "\a");
        QTest::newRow("high bytes and US pass") << bytes({0x1F, 0x80, 0xFF}) << Wire(bytes({0x1F, 0x80, 0xFF}));
        QTest::newRow("NUL dropped") << NUL << Wire();
        QTest::newRow("VT is cursor up") << VT << Wire(csi("A"));
        QTest::newRow("FF is cursor right") << FF << Wire(csi("C"));
        QTest::newRow("SUB clears") << SUB << Wire(csi("H") + csi("2J"));
        QTest::newRow("RS homes") << RS << Wire(csi("H"));
        QTest::newRow("ESC ( normal intensity") << ESC + "(" << Wire(csi("22m"));
        QTest::newRow("ESC ) dim") << ESC + ")" << Wire(csi("2m"));
        QTest::newRow("ESC * clears") << ESC + "*" << Wire(csi("H") + csi("2J"));
        QTest::newRow("ESC + clears") << ESC + "+" << Wire(csi("H") + csi("2J"));
        QTest::newRow("ESC : clears") << ESC + ":" << Wire(csi("H") + csi("2J"));
        QTest::newRow("ESC ; clears") << ESC + ";" << Wire(csi("H") + csi("2J"));
        QTest::newRow("address blank blank is the corner") << ESC + "=" + "  " << Wire(csi("1;1H"));
        // An address byte encodes its position as value minus 0x1F, so blank (0x20) is 1. Here
        // 0x37 gives 55 - 31 = 24 and 0x4F gives 79 - 31 = 48, row first.
        QTest::newRow("address row 24 column 48") << ESC + "=" + bytes({0x37, 0x4F}) << Wire(csi("24;48H"));
        // Bytes below blank would give zero or negative positions, so they clamp to 1. NUL counts
        // as an address byte here although it is dropped in plain text.
        QTest::newRow("address below blank clamps to 1") << ESC + "=" + bytes({0x05, 0x00}) << Wire(csi("1;1H"));
        // No upper clamp applies: 255 - 31 = 224, even beyond a real screen. Address bytes must be
        // taken as unsigned, or 0xFF would end up at 1.
        QTest::newRow("address with high bytes") << ESC + "=" + bytes({0xFF, 0xFF}) << Wire(csi("224;224H"));
        // A second ESC keeps the parser waiting for a command instead of being taken as an unknown
        // one. 0x21 and 0x22 then give row 2, column 3.
        QTest::newRow("ESC ESC still addresses") << ESC + ESC + "=" + bytes({0x21, 0x22}) << Wire(csi("2;3H"));
        QTest::newRow("ESC a rows R columns C") << ESC + "a5R10C" << Wire(csi("5;10H"));
        QTest::newRow("ESC a without numbers") << ESC + "aRC" << Wire(csi("1;1H"));
        QTest::newRow("ESC a zero becomes 1") << ESC + "a0R0C" << Wire(csi("1;1H"));
        // The C ends the command even though no R came, so the digits vanish and nothing leaks out
        // as text.
        QTest::newRow("ESC a without R writes nothing") << ESC + "a12C" << Wire();
        // Only the first R separates. The column field is then "4R5", which is no number and falls
        // back to 1, while row 3 stays valid.
        QTest::newRow("ESC a second R spoils the column") << ESC + "a3R4R5C" << Wire(csi("3;1H"));
        // "1234R567" is eight bytes, the most that may be collected, and the final C does not
        // count towards it.
        QTest::newRow("ESC a eight bytes still address") << ESC + "a1234R567C" << Wire(csi("1234;567H"));
        // The ninth digit exceeds the limit, so the command and its digits are discarded. The
        // parser is back in text by then, which is why C is printed.
        QTest::newRow("ESC a nine digits abandon") << ESC + "a123456789" + "C!" << Wire("C!");
        // The blank ends the command and is swallowed with it; what follows is ordinary text,
        // including the R and C that would have had a meaning.
        QTest::newRow("ESC a other byte abandons") << ESC + "a5 R10C" << Wire("R10C");
        QTest::newRow("ESC A skips two") << ESC + "Axyz" << Wire("z");
        QTest::newRow("ESC c skips one") << ESC + "cxy" << Wire("y");
        QTest::newRow("ESC e skips one") << ESC + "exy" << Wire("y");
        // The skipped argument may be any byte, even ESC. Treating that ESC as a new command would
        // swallow the y too.
        QTest::newRow("ESC x skips one") << ESC + "x" + ESC + "y" << Wire("y");
        QTest::newRow("ESC E inserts a line") << ESC + "E" << Wire(csi("L"));
        // Only CR ends the message. The ESC inside it starts no command, and the CR itself is
        // swallowed.
        QTest::newRow("ESC F message up to CR") << ESC + "Fhello" + ESC + "x" + CR + "ok" << Wire("ok");
        // The first CR closes the message and the second is plain text again, so exactly one comes
        // out.
        QTest::newRow("ESC f message up to CR") << ESC + "fmsg" + CR + CR << Wire(CR);
        QTest::newRow("ESC G 0 normal") << ESC + "G0" << Wire(csi("0m"));
        QTest::newRow("ESC G 4 reverse") << ESC + "G4" << Wire(csi("0;7m"));
        // The attribute is the byte minus 0x30 read as bits: 1 invisible, 2 blink, 4 reverse, 8
        // underline, 0x40 dim. For 6, bits 2 and 4 give 5 and 7. The leading 0 resets first, so a
        // new attribute replaces the old one instead of adding to it.
        QTest::newRow("ESC G 6 blink reverse") << ESC + "G6" << Wire(csi("0;5;7m"));
        QTest::newRow("ESC G 8 underline") << ESC + "G8" << Wire(csi("0;4m"));
        QTest::newRow("ESC G 1 invisible") << ESC + "G1" << Wire(csi("0;8m"));
        QTest::newRow("ESC G p dim") << ESC + "Gp" << Wire(csi("0;2m"));
        // ? is 0x3F, so the low four bits are all set and the codes appear in bit order: 8, 5, 7,
        // 4.
        QTest::newRow("ESC G ? all bits") << ESC + "G?" << Wire(csi("0;8;5;7;4m"));
        // / is 0x2F, one below the base, and must give a plain reset rather than the bits of a
        // negative number.
        QTest::newRow("ESC G below 0x30") << ESC + "G/" << Wire(csi("0m"));
        QTest::newRow("ESC H graphic passes") << ESC + "H" + bytes({0x32}) << Wire("2");
        // The control is dropped as the argument of ESC H, so the CR does not move the cursor.
        QTest::newRow("ESC H control dropped") << ESC + "H" + CR + "x" << Wire("x");
        QTest::newRow("ESC I back tab") << ESC + "I" << Wire(csi("Z"));
        QTest::newRow("ESC Q insert character") << ESC + "Q" << Wire(csi("@"));
        QTest::newRow("ESC R delete line") << ESC + "R" << Wire(csi("M"));
        QTest::newRow("ESC T erase line") << ESC + "T" << Wire(csi("K"));
        QTest::newRow("ESC t erase line") << ESC + "t" << Wire(csi("K"));
        QTest::newRow("ESC W delete character") << ESC + "W" << Wire(csi("P"));
        QTest::newRow("ESC Y erase below") << ESC + "Y" << Wire(csi("J"));
        QTest::newRow("ESC y erase below") << ESC + "y" << Wire(csi("J"));
        QTest::newRow("ESC ` 0 hides the cursor") << ESC + "`0" << Wire(csi("?25l"));
        QTest::newRow("ESC ` 1 shows the cursor") << ESC + "`1" << Wire(csi("?25h"));
        QTest::newRow("ESC ` other does nothing") << ESC + "`5x" << Wire("x");
        QTest::newRow("ESC j reverse index") << ESC + "j" << Wire(ESC + "M");
        QTest::newRow("ESC q insert mode") << ESC + "q" << Wire(csi("4h"));
        QTest::newRow("ESC r replace mode") << ESC + "r" << Wire(csi("4l"));
        QTest::newRow("ESC Z writes nothing") << ESC + "Zx" << Wire("x");
        // The VT after the unknown command is still translated, which shows that no argument is
        // assumed for it.
        QTest::newRow("unknown command drops only itself") << ESC + "~" + VT << Wire(csi("A"));
    }
    void wyseBytesBecomeAnsi()
    {
        QFETCH(QByteArray, in);
        QFETCH(Wire, out);
        EmulationTranslator t;
        QCOMPARE(Wire(wyseAll(t, in)), out);
    }

    void wyseCutAtAnyPositionGivesTheSameOutput()
    {
        // Strings together commands with different kinds of pending state: address bytes,
        // collected digits, skipped bytes, a message and a doubled ESC. The closing text would
        // come out changed or short if a cut left the parser in the wrong state.
        checkEveryCut(wyseAll, "A" + ESC + "=" + bytes({0x37, 0x4F}) + ESC + "G4" + ESC + "a5R10C" + ESC + "Axy"
                                   + ESC + "Fmessage" + CR + ESC + ESC + "=  " + ESC + "`0" + VT + SUB + ESC + "Hq"
                                   + ESC + "cz" + "end");
    }

    // The third column is the shift expected at the end of the stream, because 10, 11 and 12 in an
    // SGR sequence may change it without writing a byte.
    void scoBytesBecomeAnsi_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::addColumn<Wire>("out");
        QTest::addColumn<bool>("shifted");
        QTest::newRow("text and controls pass") << "ab\r\n" + bytes({0x00, 0xDB}) << Wire("ab\r\n" + bytes({0x00, 0xDB})) << false;
        QTest::newRow("PC foreground red") << csi("=4F") << Wire(csi("31m")) << false;
        QTest::newRow("PC foreground blue") << csi("=1F") << Wire(csi("34m")) << false;
        // 15 is 8 + 7: the low three bits pick ANSI colour 7 and the 8 selects the bright range,
        // so 90 + 7 = 97. Backgrounds use 40 and 100 in the same way.
        QTest::newRow("PC foreground bright white") << csi("=15F") << Wire(csi("97m")) << false;
        QTest::newRow("PC background bright blue") << csi("=9G") << Wire(csi("104m")) << false;
        QTest::newRow("PC background brown") << csi("=6G") << Wire(csi("43m")) << false;
        // Blanks around the number are ignored and so is everything after the first semicolon. PC
        // colour 3 is ANSI 6, hence 36.
        QTest::newRow("PC colour with blanks and a tail") << csi("= 3 ;7F") << Wire(csi("36m")) << false;
        // Colours outside 0 to 15 are swallowed. Passing the sequence on would hand the terminal a
        // form meant for SCO only.
        QTest::newRow("PC colour 16 swallowed") << csi("=16F") << Wire() << false;
        QTest::newRow("PC colour negative swallowed") << csi("=-1F") << Wire() << false;
        QTest::newRow("PC colour without number swallowed") << csi("=F") << Wire() << false;
        QTest::newRow("other = final swallowed") << csi("=4H") << Wire() << false;
        QTest::newRow("12 shifts and is removed") << csi("0;12m") << Wire(csi("0m")) << true;
        // With its only parameter removed the whole sequence has to go. An SGR without parameters
        // means reset and would wipe the current colours.
        QTest::newRow("12 alone writes nothing") << csi("12m") << Wire() << true;
        QTest::newRow("10 unshifts") << csi("12m") + csi("10m") << Wire() << false;
        QTest::newRow("11 unshifts") << csi("12m") + csi("1;11;31m") << Wire(csi("1;31m")) << false;
        QTest::newRow("empty SGR passes") << csi("m") << Wire(csi("m")) << false;
        // The fields are "1", "", "12" and "". Removing only "12" leaves two separators, so the
        // empty fields keep their meaning as zeros.
        QTest::newRow("empty fields are kept") << csi("1;;12;m") << Wire(csi("1;;m")) << true;
        // Fields are compared as text, so a leading zero prevents the match and the sequence
        // passes unchanged.
        QTest::newRow("012 is not 12") << csi("012m") << Wire(csi("012m")) << false;
        // The shift sets the high bit: 0x41 becomes 0xC1. No hook is installed here, so the raw
        // byte is written.
        QTest::newRow("shifted letter goes through highChar") << csi("12m") + "A" << Wire(bytes({0xC1})) << true;
        QTest::newRow("shifted blank and tilde") << csi("12m") + " ~" << Wire(bytes({0xA0, 0xFE})) << true;
        QTest::newRow("shifted controls and DEL pass") << csi("12m") + "\r" + DEL << Wire("\r" + DEL) << true;
        QTest::newRow("clear screen passes") << csi("2J") << Wire(csi("2J")) << false;
        QTest::newRow("private mode passes") << csi("?25l") << Wire(csi("?25l")) << false;
        QTest::newRow("two-byte escape passes") << ESC + "7" << Wire(ESC + "7") << false;
        // The first ESC is written out once the second arrives, and the second opens the sequence.
        // No byte is lost.
        QTest::newRow("ESC ESC keeps the second") << ESC + ESC + "[1m" << Wire(ESC + csi("1m")) << false;
        // An ESC inside a sequence flushes the unfinished part as it came, then starts afresh, so
        // the colour behind it is still translated.
        QTest::newRow("ESC inside CSI restarts")
            << csi("3") + ESC + "[=4F" << Wire(csi("3") + csi("31m")) << false;
        QTest::newRow("controls collected in CSI") << csi("1\r2") + "H" << Wire(csi("1\r2H")) << false;
        // 128 is the largest parameter length collected. On either side of the limit the output
        // equals the input, so these two rows show that neither route loses or reorders bytes.
        QTest::newRow("128 parameter bytes are one sequence")
            << csi(QByteArray(128, '1') + "m") << Wire(csi(QByteArray(128, '1') + "m")) << false;
        QTest::newRow("129 parameter bytes give up")
            << csi(QByteArray(129, '1')) + "m" << Wire(csi(QByteArray(129, '1')) + "m") << false;
    }
    void scoBytesBecomeAnsi()
    {
        QFETCH(QByteArray, in);
        QFETCH(Wire, out);
        QFETCH(bool, shifted);
        EmulationTranslator t;
        QCOMPARE(Wire(scoAll(t, in)), out);
        QCOMPARE(t.shifted, shifted);
        // Every row ends its sequences, so the parser must be back in text. A parser stuck in a
        // sequence could still have written the right bytes so far.
        QCOMPARE(t.scoState, EmulationTranslator::ScoState::Text);
    }

    void scoCutAtAnyPositionGivesTheSameOutput()
    {
        // The run of 129 digits puts cuts in and around the point where collecting is given up,
        // and the lone "3" before ESC does the same for an interrupted sequence.
        checkEveryCut(scoAll, "A" + csi("=4F") + csi("=9G") + csi("0;12m") + "AB" + csi("10m") + "C" + csi("2J")
                                  + ESC + "7" + csi("3") + ESC + "[1m" + csi(QByteArray(129, '2')) + "m" + "end");
    }

    void scoHighCharUsesTheInstalledHook()
    {
        EmulationTranslator t;
        // The hook receives the byte with its high bit set, so subtracting 0x80 gives a valid
        // index: D is 0x44, arrives as 0xC4 and reads entry 0x44.
        t.highChar = [](unsigned char byte) { return QString(cp437High()[byte - 0x80]).toUtf8(); };
        QCOMPARE(Wire(scoAll(t, csi("12m") + "D")), Wire("\xe2\x94\x80"));  // 0xC4, a horizontal line
        t.highChar = nullptr;
        // The translator is still shifted from the call before, so D alone is enough. Without a
        // hook the byte itself is written.
        QCOMPARE(Wire(scoAll(t, "D")), Wire(bytes({0xC4})));
    }

    void scoCsiTranslatesTheCollectedParameters()
    {
        EmulationTranslator t;
        QByteArray out;
        // The collected parameters and the state are set by hand, as they would stand after ESC [
        // = 2, so that only the final byte's handling is tested.
        t.scoParams = "=2";
        t.scoState = EmulationTranslator::ScoState::Csi;
        t.scoCsi('G', out);
        QCOMPARE(Wire(out), Wire(csi("42m")));
        QCOMPARE(t.scoState, EmulationTranslator::ScoState::Text);
    }

    void pcColoursMapToAnsi_data()
    {
        QTest::addColumn<int>("pc");
        QTest::addColumn<int>("ansi");
        // The two numberings swap the red and blue bits: 1 becomes 4, 3 becomes 6, and 2 stays 2.
        // Brightness is not part of the result, so 9 gives 4 just like 1.
        const int ansi[] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (int n = 0; n < 16; ++n)
            QTest::addRow("PC %d", n) << n << ansi[n & 7];
    }
    void pcColoursMapToAnsi()
    {
        QFETCH(int, pc);
        QFETCH(int, ansi);
        QCOMPARE(EmulationTranslator::pcToAnsi(pc), ansi);
    }

    // An empty Wire() means the type has no code of its own for the key. Terminal types match in
    // any case, but key names are case-sensitive: "VT220" with "F5" works, "vt220" with "f5" does
    // not.
    void keysSendTheTerminalTypesCodes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("key");
        QTest::addColumn<Wire>("bytes");
        QTest::newRow("xterm Up has no own code") << "xterm" << "Up" << Wire();
        QTest::newRow("empty type") << "" << "F1" << Wire();
        QTest::newRow("vt100 F1") << "vt100" << "F1" << Wire(ESC + "OP");
        QTest::newRow("vt100 F4") << "vt100" << "F4" << Wire(ESC + "OS");
        QTest::newRow("vt100 F5 none") << "vt100" << "F5" << Wire();
        QTest::newRow("vt100 Backspace") << "vt100" << "Backspace" << Wire(DEL);
        QTest::newRow("vt100 Home none") << "vt100" << "Home" << Wire();
        QTest::newRow("VT220 in capitals F5") << "VT220" << "F5" << Wire(csi("15~"));
        QTest::newRow("vt220 F2") << "vt220" << "F2" << Wire(ESC + "OQ");
        // The numbers have gaps, so a single offset would be wrong. F5 is 15, F6 to F10 run from
        // 17 to 21, and later rows pin the jumps before F11, F15 and F17.
        QTest::newRow("vt220 F6 skips 16") << "vt220" << "F6" << Wire(csi("17~"));
        QTest::newRow("vt220 F10") << "vt220" << "F10" << Wire(csi("21~"));
        QTest::newRow("vt220 F11") << "vt220" << "F11" << Wire(csi("23~"));
        QTest::newRow("vt220 F15") << "vt220" << "F15" << Wire(csi("28~"));
        QTest::newRow("vt220 F17") << "vt220" << "F17" << Wire(csi("31~"));
        QTest::newRow("vt220 F20") << "vt220" << "F20" << Wire(csi("34~"));
        QTest::newRow("vt220 F21 none") << "vt220" << "F21" << Wire();
        QTest::newRow("vt220 lower-case f5 none") << "vt220" << "f5" << Wire();
        QTest::newRow("vt220 Home") << "vt220" << "Home" << Wire(csi("1~"));
        QTest::newRow("vt220 Insert") << "vt220" << "Insert" << Wire(csi("2~"));
        QTest::newRow("vt220 Delete") << "vt220" << "Delete" << Wire(csi("3~"));
        QTest::newRow("vt220 End") << "vt220" << "End" << Wire(csi("4~"));
        QTest::newRow("vt220 PageUp") << "vt220" << "PageUp" << Wire(csi("5~"));
        QTest::newRow("vt220 PageDown") << "vt220" << "PageDown" << Wire(csi("6~"));
        QTest::newRow("vt220 Backspace") << "vt220" << "Backspace" << Wire(DEL);
        QTest::newRow("vt220 Up none") << "vt220" << "Up" << Wire();
        QTest::newRow("vt220 home lower case none") << "vt220" << "home" << Wire();
        QTest::newRow("scoansi F1") << "scoansi" << "F1" << Wire(csi("M"));
        // SCO function keys run through consecutive letters, M for F1 up to X for F12, and F13 has
        // none.
        QTest::newRow("scoansi F12") << "scoansi" << "F12" << Wire(csi("X"));
        QTest::newRow("scoansi F13 none") << "scoansi" << "F13" << Wire();
        QTest::newRow("SCO-ANSI Up") << "SCO-ANSI" << "Up" << Wire(csi("A"));
        QTest::newRow("sco Left") << "sco" << "Left" << Wire(csi("D"));
        QTest::newRow("scoansi Home") << "scoansi" << "Home" << Wire(csi("H"));
        QTest::newRow("scoansi Insert") << "scoansi" << "Insert" << Wire(csi("L"));
        QTest::newRow("scoansi Delete") << "scoansi" << "Delete" << Wire(DEL);
        QTest::newRow("scoansi End") << "scoansi" << "End" << Wire(csi("F"));
        QTest::newRow("scoansi PageUp") << "scoansi" << "PageUp" << Wire(csi("I"));
        QTest::newRow("scoansi PageDown") << "scoansi" << "PageDown" << Wire(csi("G"));
        QTest::newRow("scoansi Backspace") << "scoansi" << "Backspace" << Wire(BS);
        QTest::newRow("scoansi Enter") << "scoansi" << "Enter" << Wire(CR);
        QTest::newRow("scoansi Tab") << "scoansi" << "Tab" << Wire(TAB);
        QTest::newRow("wyse60 F1") << "wyse60" << "F1" << Wire(SOH + "@" + CR);
        // The letter is @ plus the key number minus one: F16 gives 0x40 + 15 = 0x4F, which is O.
        // F17 lies past the end.
        QTest::newRow("wyse60 F16") << "wyse60" << "F16" << Wire(SOH + "O" + CR);
        QTest::newRow("wyse60 F17 none") << "wyse60" << "F17" << Wire();
        // The arrows and Home send the same control bytes that a Wyse host uses to move the
        // cursor.
        QTest::newRow("wy50 Up") << "wy50" << "Up" << Wire(VT);
        QTest::newRow("wyse60 Down") << "wyse60" << "Down" << Wire(LF);
        QTest::newRow("wyse60 Right") << "wyse60" << "Right" << Wire(FF);
        QTest::newRow("wyse60 Left") << "wyse60" << "Left" << Wire(BS);
        QTest::newRow("wyse60 Home") << "wyse60" << "Home" << Wire(RS);
        QTest::newRow("wyse60 Insert") << "wyse60" << "Insert" << Wire(ESC + "Q");
        QTest::newRow("wyse60 Delete") << "wyse60" << "Delete" << Wire(ESC + "W");
        QTest::newRow("wyse60 End") << "wyse60" << "End" << Wire(ESC + "T");
        QTest::newRow("wyse60 PageUp") << "wyse60" << "PageUp" << Wire(ESC + "J");
        QTest::newRow("wyse60 PageDown") << "wyse60" << "PageDown" << Wire(ESC + "K");
        QTest::newRow("wyse60 Backspace") << "wyse60" << "Backspace" << Wire(BS);
        QTest::newRow("wyse60 Enter") << "wyse60" << "Enter" << Wire(CR);
        QTest::newRow("wyse60 Tab") << "wyse60" << "Tab" << Wire(TAB);
        QTest::newRow("wyse60 Escape none") << "wyse60" << "Escape" << Wire();
        // F must be followed by a number. Neither a missing nor an unreadable one may be taken as
        // key 0.
        QTest::newRow("wyse60 F alone none") << "wyse60" << "F" << Wire();
        QTest::newRow("wyse60 Fx none") << "wyse60" << "Fx" << Wire();
    }
    void keysSendTheTerminalTypesCodes()
    {
        QFETCH(QString, type);
        QFETCH(QString, key);
        // This local takes the column's name and hides the bytes() helper within the function.
        QFETCH(Wire, bytes);
        QCOMPARE(Wire(EmulationTranslator::keyBytes(type, key)), bytes);
    }
};

// No application object is created, so these tests cannot use an event loop. The .moc include has
// to follow because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(EmulationTest)
#include "tst_emulation.moc"

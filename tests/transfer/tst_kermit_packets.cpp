/*
 * Checks the packet layer of the Kermit engine in memory, with no peer process and no files. Rows
 * of expected bytes pin down block checks, framing, prefix encoding, Send-Init detection and
 * negotiation, and a further group feeds wire bytes to an engine and looks at what it answers.
 * Such bytes go in through receive(), which starts a transfer, and then feed(); both hand back
 * XferEvents, of which sentBytes() keeps the bytes to be sent. Each test that needs an engine
 * makes its own, so no negotiated state passes from one test to the next.
 */
#include "transfer/kermit.h"

#include <QTest>

namespace {

const QByteArray soh("\x01");
const QByteArray ourInit("~* @-#Y3~*!J*");
// gkermit's own Send-Init, as it put it on the wire, banner line in front.
const QByteArray gkermitBanner("KERMIT READY TO SEND...\r\n");
// The literal is split after \x01 because a hex escape swallows the hex digits that follow, so
// \x019 would be one character. The 9 is LEN 25: sequence, type, 22 data characters and one check
// character. Hence mid(1, 25) is the part the check covers, from LEN to the end of the data, and
// mid(4, 22) is the data alone.
const QByteArray gkermitSendInit("\x01" "9 S~' @-#Y3~*!J*0+++J\"U1@O\r");

// Takes ints because a constant above 0x7f in a list of char is a narrowing error where char is
// signed.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int value : values)
        out.append(char(value));
    return out;
}

// -1 means the prefix is not in use; the other parameters keep their defaults.
Kermit::Params withPrefixes(int eighthBit, int repeat)
{
    Kermit::Params params;
    params.eighthBitPrefix = eighthBit;
    params.repeatPrefix = repeat;
    return params;
}

// Joins the Send events in order and drops the other kinds, so tests compare what goes on the wire
// and not how it was split into events.
QByteArray sentBytes(const std::vector<XferEvent> &events)
{
    QByteArray sent;
    for (const XferEvent &event : events)
        if (event.kind == XferEvent::Send)
            sent += event.bytes;
    return sent;
}

// What the engine answers to the bytes, with a receive just started.
QByteArray answerTo(const QByteArray &wire)
{
    // receive() takes the bytes that have already arrived, so one call both starts the transfer
    // and handles the packet.
    Kermit engine;
    return sentBytes(engine.receive(wire));
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table first,
// and the test of the same name then runs once per row. QFETCH looks a column up by name and type,
// so both must agree with addColumn.
class TstKermitPackets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void blockChecks_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("check");
        // # is 35 and has no bits above the low six to fold in, so the check is the character 35 +
        // 32 = 67, C.
        QTest::newRow("type 1 of #") << 1 << QByteArray("#") << QByteArray("C");
        // The sum is 2 * 126 = 252. Its top two bits, 3, are added to give 255, the low six bits
        // are 63, and 63 + 32 is _. Without the fold the result would be 60 + 32, a backslash.
        QTest::newRow("type 1 folds the top two bits") << 1 << QByteArray("~~") << QByteArray("_");
        QTest::newRow("unknown type counts as 1") << 7 << QByteArray("#") << QByteArray("C");
        // Type 2 sends the 12-bit sum as two characters, high six bits first: 0 becomes a space
        // and 35 becomes C.
        QTest::newRow("type 2 of #") << 2 << QByteArray("#") << QByteArray(" C");
        // The CRC starts at 0, so no input gives three zero digits, sent as spaces.
        QTest::newRow("type 3 of nothing") << 3 << QByteArray() << QByteArray("   ");
        // The CRC is 0x2189, sent as 4, 6 and 6 bits: 2, 6 and 9, which become the quote, & and ).
        QTest::newRow("type 3 CRC-16/KERMIT check value")
            << 3 << QByteArray("123456789") << QByteArray("\"&)");
        QTest::newRow("gkermit's Send-Init") << 1 << gkermitSendInit.mid(1, 25) << QByteArray("O");
    }
    void blockChecks()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, check);
        QCOMPARE(kermitCheck(type, input), check);
    }

    void packetsAreBuiltByteForByte_data()
    {
        QTest::addColumn<char>("type");
        QTest::addColumn<int>("seq");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("checkType");
        QTest::addColumn<QByteArray>("wire");
        // LEN counts what follows it up to the check: sequence, type, 13 data characters and 1
        // check character make 16, sent as 0. The end of line is not counted.
        QTest::newRow("our Send-Init") << 'S' << 0 << ourInit << 1 << QByteArray("\x01" "0 S~* @-#Y3~*!J*'\r");
        // 63 is the highest sequence number and is sent as _. The sum over LEN to c is 517, which
        // is 8 * 64 + 5, so the check is ( and %.
        QTest::newRow("type 2, sequence 63") << 'Y' << 63 << QByteArray("abc") << 2
                                            << QByteArray("\x01'_Yabc(%\r");
        QTest::newRow("empty NAK, type 3") << 'N' << 3 << QByteArray() << 3 << QByteArray("\x01%#N)BG\r");
        // A space as LEN, that is 0, marks a long packet. Its length of 100 data and 3 check
        // characters is 1 * 95 + 8, sent as ! and (. The 5 is the header's own check: the sum of
        // the five characters before it is 210, folded to 21.
        QTest::newRow("100 characters become a long packet")
            << 'D' << 5 << QByteArray(100, 'x') << 3
            << QByteArray("\x01 %D!(5" + QByteArray(100, 'x') + ")_>\r");
        // An empty wire column makes the test check the shape of the packet instead of its bytes.
        // One more data character would bring LEN to 95, past the 94 a normal packet can state.
        QTest::newRow("89 characters with type 3 still fit")
            << 'D' << 1 << QByteArray(89, 'y') << 3 << QByteArray();
    }
    void packetsAreBuiltByteForByte()
    {
        QFETCH(char, type);
        QFETCH(int, seq);
        QFETCH(QByteArray, data);
        QFETCH(int, checkType);
        QFETCH(QByteArray, wire);
        const Kermit engine;
        const QByteArray built = engine.build(type, seq, data, checkType);
        if (wire.isEmpty()) {
            QCOMPARE(built.at(1), Kermit::tochar(89 + 3 + 2));  // LEN 94: the longest normal packet
            // SOH and LEN are not part of the 94, and neither is the end of line.
            QCOMPARE(built.size(), 1 + 94 + 1 + 1);
        } else {
            QCOMPARE(built, wire);
        }
    }

    void paddingAndEndOfLineAreThePeers()
    {
        Kermit engine;
        // The padding goes in front of SOH, so it is outside the packet and its check.
        engine.params.padCount = 2;
        engine.params.padChar = 0x7f;
        // An end of line of 0 falls back to CR, as the expected bytes show.
        engine.params.endOfLine = 0;
        QCOMPARE(engine.build('N', 3, {}, 3), QByteArray("\x7f\x7f\x01%#N)BG\r"));
        engine.params.endOfLine = '\n';
        QVERIFY(engine.build('N', 3, {}, 3).endsWith("G\n"));
    }

    void unitsAreEncoded_data()
    {
        QTest::addColumn<int>("eighthBit");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("encoded");
        // A control character is sent as # and the character with bit 6 flipped: 13 ^ 64 is 77, M,
        // and 10 ^ 64 is 74, J.
        QTest::newRow("CR LF") << -1 << -1 << QByteArray("\r\n") << QByteArray("#M#J");
        // Whether a byte is a control character is decided on its low seven bits, here 0x1b. Bit 7
        // stays in the quoted character: 0x9b ^ 0x40 is 0xdb.
        QTest::newRow("0x9B without 8th-bit prefix") << -1 << -1 << bytes({0x9b}) << bytes({'#', 0xdb});
        // The 8th-bit prefix comes first, then the control prefix. What remains is 0x1b ^ 0x40,
        // the bracket, with bit 7 gone.
        QTest::newRow("0x9B with prefix &") << int('&') << -1 << bytes({0x9b}) << QByteArray("&#[");
        // DEL counts as a control character too, with and without bit 7: 0x7f becomes 0x3f, the
        // question mark, and 0xff becomes 0xbf.
        QTest::newRow("DEL and 0xFF") << -1 << -1 << bytes({0x7f, 0xff}) << bytes({'#', '?', '#', 0xbf});
        // A prefix character that stands for itself gets a # in front and keeps its value; bit 6
        // is not flipped as it is for control characters.
        QTest::newRow("the prefixes themselves") << int('&') << int('~') << QByteArray("#&~")
                                                << QByteArray("###&#~");
        QTest::newRow("& and ~ are plain when not in use") << -1 << -1 << QByteArray("&~") << QByteArray("&~");
        // The low seven bits are 0x23, the # itself, so the byte needs a quote although it is not
        // equal to #.
        QTest::newRow("0xA3 is a quoted # with bit 7") << -1 << -1 << bytes({0xa3}) << bytes({'#', 0xa3});
        QTest::newRow("printable stays") << -1 << int('~') << QByteArray("Az 09") << QByteArray("Az 09");
    }
    void unitsAreEncoded()
    {
        QFETCH(int, eighthBit);
        QFETCH(int, repeat);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, encoded);
        Kermit engine;
        engine.params = withPrefixes(eighthBit, repeat);
        QCOMPARE(engine.encode(plain), encoded);
        // Decoding must undo the encoding under the same parameters, so each row checks both
        // directions.
        QCOMPARE(engine.decode(encoded), plain);
    }

    void everyByteSurvivesEncodingWithEveryPrefixChoice_data()
    {
        QTest::addColumn<int>("eighthBit");
        QTest::addColumn<int>("repeat");
        QTest::newRow("none") << -1 << -1;
        QTest::newRow("8th bit &") << int('&') << -1;
        QTest::newRow("repeat ~") << -1 << int('~');
        QTest::newRow("both") << int('&') << int('~');
    }
    void everyByteSurvivesEncodingWithEveryPrefixChoice()
    {
        QFETCH(int, eighthBit);
        QFETCH(int, repeat);
        Kermit engine;
        engine.params = withPrefixes(eighthBit, repeat);
        QByteArray all;
        // The counter is an int because an 8-bit one would wrap to 0 before reaching 256.
        for (int value = 0; value < 256; ++value)
            all.append(char(value));
        const QByteArray encoded = engine.encode(all);
        QCOMPARE(engine.decode(encoded), all);
        for (const char c : encoded) {
            // Control characters and DEL may not appear raw in a packet. With an 8th-bit prefix in
            // use no byte may have bit 7 set either, since the prefix is there for lines that
            // carry seven bits.
            QVERIFY2(uchar(c) >= 32 && uchar(c) != 127 && (eighthBit < 0 || uchar(c) < 128),
                     qPrintable(QString::number(uchar(c))));
        }
    }

    void dataIsDecoded_data()
    {
        QTest::addColumn<int>("eighthBit");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("plain");
        // The character after ~ is the count plus 32: ( is 40, so 8 copies.
        QTest::newRow("repeat count") << -1 << int('~') << QByteArray("~(a") << QByteArray(8, 'a');
        // The first # is the count, 35 - 32 = 3, and only the second is the control prefix. A
        // decoder must take the count before it looks for prefixes.
        QTest::newRow("repeated control character") << -1 << int('~') << QByteArray("~##M")
                                                   << QByteArray(3, '\r');
        // @ is 0x40, which the control prefix turns into 0; the 8th-bit prefix then adds 0x80.
        QTest::newRow("8th bit of a control character") << int('&') << -1 << QByteArray("&#@")
                                                        << bytes({0x80});
        // The order is repeat, count, 8th-bit prefix, character: $ is 4, and A with bit 7 set is
        // 0xc1.
        QTest::newRow("repeat of an 8th-bit byte") << int('&') << int('~') << QByteArray("~$&A")
                                                   << QByteArray(4, char(0xc1));
        QTest::newRow("~ is plain without a repeat prefix") << -1 << -1 << QByteArray("~(a")
                                                            << QByteArray("~(a");
        // Bit 6 is flipped only for 0x3f to 0x5f. The > is 0x3e, just below that range, so it
        // comes out as it is.
        QTest::newRow("quoted character outside ?.._ is literal") << -1 << -1 << QByteArray("#a#>")
                                                                  << QByteArray("a>");
        // Data that ends in the middle of a unit loses that unit but keeps what came before it.
        QTest::newRow("a prefix at the end gives nothing") << int('&') << int('~') << QByteArray("ab#")
                                                           << QByteArray("ab");
        QTest::newRow("a repeat count at the end gives nothing") << -1 << int('~') << QByteArray("a~(")
                                                                 << QByteArray("a");
    }
    void dataIsDecoded()
    {
        QFETCH(int, eighthBit);
        QFETCH(int, repeat);
        QFETCH(QByteArray, encoded);
        QFETCH(QByteArray, plain);
        Kermit engine;
        engine.params = withPrefixes(eighthBit, repeat);
        QCOMPARE(engine.decode(encoded), plain);
    }

    void theDecoderUsesThePeersControlPrefix()
    {
        Kermit engine;
        engine.params.controlPrefix = '!';
        // Once the peer has named ! as its control prefix, # is an ordinary character, so #M
        // passes unchanged.
        QCOMPARE(engine.decode("!M!J#M"), QByteArray("\r\n#M"));
    }

    void sendInitsAreDetected_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<qsizetype>("at");
        // The result is the index of the SOH and not of the character after it. Literals in this
        // column need qsizetype(), because a row value must have exactly the column's type.
        QTest::newRow("gkermit after its banner") << gkermitBanner + gkermitSendInit << gkermitBanner.size();
        QTest::newRow("alone") << gkermitSendInit << qsizetype(0);
        // LEN ) is 9, yet only two characters follow the sequence. Detection does not wait for the
        // whole packet; SOH, LEN, sequence 0 and type S are enough.
        QTest::newRow("after a login prompt") << QByteArray("login: \x01) S~") << qsizetype(7);
        QTest::newRow("an acknowledgement") << QByteArray("\x01) Y~* @-#") << qsizetype(-1);
        QTest::newRow("sequence 1") << QByteArray("\x01)!S~* @-#") << qsizetype(-1);
        // The quote is LEN 2, too little for sequence, type and one check character.
        QTest::newRow("LEN too small") << QByteArray("\x01\" S~") << qsizetype(-1);
        QTest::newRow("a second SOH finds the real one") << QByteArray("\x01\x01) S") << qsizetype(1);
        // The type has not come yet, so it cannot be told from another packet.
        QTest::newRow("cut short") << QByteArray("\x01) ") << qsizetype(-1);
    }
    void sendInitsAreDetected()
    {
        QFETCH(QByteArray, input);
        QFETCH(qsizetype, at);
        QCOMPARE(Kermit::detect(input), at);
    }

    void ourSendInitAndAnswers_data()
    {
        QTest::addColumn<QByteArray>("peer");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("gkermit") << gkermitSendInit.mid(4, 22) << QByteArray("~* @-#Y3~*!J*");
        // The answer offers back only what the peer has: its missing capability bits become a
        // space, 0, while window and long length are still filled in so that the fields keep their
        // places.
        QTest::newRow("nine fields, no CAPAS") << QByteArray("~* @-#Y3~") << QByteArray("~* @-#Y3~ !J*");
        // The peer's > is 30, binary 11110, and ours is 10, binary 01010. The bits both have are
        // 10 again, sent as *. The & is answered with Y, which accepts the character the peer
        // named.
        QTest::newRow("8th-bit prefix, check 2, sliding windows masked")
            << QByteArray("~* @-#&2~>") << QByteArray("~* @-#Y2~*!J*");
        // One character cannot serve as two prefixes, so repeat counts are turned down with a
        // space. The same holds for the control prefix in the next row.
        QTest::newRow("REPT equal to QBIN is refused") << QByteArray("~* @-#&1&") << QByteArray("~* @-#Y1  !J*");
        QTest::newRow("REPT # is refused, unknown check") << QByteArray("~* @-#N5#") << QByteArray("~* @-#N1  !J*");
        // Fields the peer left out count as the plainest choice: no 8th-bit prefix, check type 1,
        // no repeat counts and no capabilities.
        QTest::newRow("six fields") << QByteArray("~* @-#") << QByteArray("~* @-#N1  !J*");
    }
    void ourSendInitAndAnswers()
    {
        QFETCH(QByteArray, peer);
        QFETCH(QByteArray, answer);
        const Kermit engine;
        // A null pointer means there is no peer yet, so the fields are our opening offer; with a
        // peer they are the answer to it.
        QCOMPARE(engine.initFields(nullptr), ourInit);
        QCOMPARE(engine.initFields(&peer), answer);
    }

    void parametersAreNegotiated_data()
    {
        QTest::addColumn<QByteArray>("ours");
        QTest::addColumn<QByteArray>("theirs");
        QTest::addColumn<int>("checkType");
        QTest::addColumn<int>("eighthBit");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<bool>("longPackets");
        QTest::addColumn<int>("maxLongLength");
        QTest::addColumn<int>("maxLength");
        // Y from both sides means both could use an 8th-bit prefix but neither named a character,
        // so it stays off.
        QTest::newRow("nine fields") << ourInit << QByteArray("~* @-#Y3~") << 3 << -1 << int('~') << false
                                     << 500 << 94;
        QTest::newRow("peer asks for &") << ourInit << QByteArray("~* @-#&3~") << 3 << int('&') << int('~')
                                         << false << 500 << 94;
        QTest::newRow("peer says N") << ourInit << QByteArray("~* @-#N3~") << 3 << -1 << int('~') << false
                                     << 500 << 94;
        // Both sides must name the same check type, here 3 against 2; otherwise it falls back to
        // 1.
        QTest::newRow("check types differ") << ourInit << QByteArray("~* @-#Y2~") << 1 << -1 << int('~')
                                            << false << 500 << 94;
        // The + is 11, and its lowest bit says that another capability byte follows. The quote is
        // 2, with that bit clear, so it is the last one; then come the window ! and J* for 4000.
        QTest::newRow("CAPAS continues: MAXLX after the second byte")
            << ourInit << QByteArray("~* @-#Y3~+\"!J*") << 3 << -1 << int('~') << true << 4000 << 94;
        // The ~ and f are 94 and 70, and 94 * 95 + 70 = 9000, cut to our 4000. P is 80 - 32 = 48
        // for normal packets.
        QTest::newRow("MAXLX 9000 is capped") << ourInit << QByteArray("P* @-#Y3~*!~f") << 3 << -1
                                              << int('~') << true << 4000 << 48;
        // A space and p give 0 * 95 + 80 = 80. That is shorter than a normal packet may be, so the
        // bit for long packets has no effect.
        QTest::newRow("MAXLX 80 switches long packets off") << ourInit << QByteArray("~* @-#Y3~*! p") << 3
                                                            << -1 << int('~') << false << 80 << 94;
        QTest::newRow("no MAXLX means 500") << ourInit << QByteArray("~* @-#Y3~*") << 3 << -1 << int('~')
                                            << true << 500 << 94;
        QTest::newRow("REPT equal to the control prefix") << ourInit << QByteArray("~* @-~Y3~") << 3 << -1
                                                          << -1 << false << 500 << 94;
        // The ( asks for 8 characters, too few to use, so the default of 80 stays.
        QTest::newRow("a tiny MAXL is ignored") << ourInit << QByteArray("(") << 1 << -1 << -1 << false
                                                << 500 << 80;
    }
    void parametersAreNegotiated()
    {
        QFETCH(QByteArray, ours);
        QFETCH(QByteArray, theirs);
        QFETCH(int, checkType);
        QFETCH(int, eighthBit);
        QFETCH(int, repeat);
        QFETCH(bool, longPackets);
        QFETCH(int, maxLongLength);
        QFETCH(int, maxLength);
        const Kermit::Params params = Kermit::negotiate(ours, theirs);
        QCOMPARE(params.checkType, checkType);
        QCOMPARE(params.eighthBitPrefix, eighthBit);
        QCOMPARE(params.repeatPrefix, repeat);
        QCOMPARE(params.longPackets, longPackets);
        QCOMPARE(params.maxLongLength, maxLongLength);
        QCOMPARE(params.maxLength, maxLength);
    }

    void theAnswerWeGiveAgreesWithTheSender()
    {
        const QByteArray peer("~* @-#&3~*!J*");
        const Kermit engine;
        const QByteArray answer = engine.initFields(&peer);
        // Each side passes its own fields first. Both views must lead to the same settings, or one
        // side would quote or check in a way the other does not undo.
        const Kermit::Params ours = Kermit::negotiate(answer, peer);
        const Kermit::Params theirs = Kermit::negotiate(peer, answer);
        QCOMPARE(ours.eighthBitPrefix, int('&'));
        QCOMPARE(theirs.eighthBitPrefix, int('&'));
        QCOMPARE(ours.checkType, theirs.checkType);
        QCOMPARE(ours.repeatPrefix, theirs.repeatPrefix);
        QCOMPARE(ours.longPackets, true);
        QCOMPARE(theirs.longPackets, true);
    }

    void timeoutsFollowThePeer_data()
    {
        QTest::addColumn<char>("time");
        QTest::addColumn<int>("ms");
        QTest::newRow("10 s") << Kermit::tochar(10) << 10000;
        QTest::newRow("1 s is raised to 2") << Kermit::tochar(1) << 2000;
        QTest::newRow("90 s is cut to 60") << Kermit::tochar(90) << 60000;
        QTest::newRow("none given: 5 s") << ' ' << 5000;
    }
    void timeoutsFollowThePeer()
    {
        QFETCH(char, time);
        QFETCH(int, ms);
        Kermit engine;
        QCOMPARE(engine.timeoutMs(), 5000);
        QByteArray fields("~* @-#Y3~");
        // Field 1 is the time-out, the * in the offer.
        fields[1] = time;
        const Kermit builder;
        // The Send-Init is built by a second engine so that the one under test changes only
        // through what it receives.
        const std::vector<XferEvent> events = engine.receive(builder.build('S', 0, fields, 1));
        QVERIFY(engine.negotiated);
        QCOMPARE(engine.timeoutMs(), ms);
    }

    void packetRoomFollowsTheParameters()
    {
        Kermit engine;
        // Sequence, type and check take room from the maximum length: 80 leaves 76 with check type
        // 1, and 94 leaves 88 with type 3. Very small limits are raised to 10, or 20 with long
        // packets, so that a packet can still carry data.
        QCOMPARE(engine.maxData(), 80 - 4);
        engine.params.maxLength = 94;
        engine.params.checkType = 3;
        QCOMPARE(engine.maxData(), 88);
        engine.params.maxLength = 5;
        QCOMPARE(engine.maxData(), 10);
        engine.params.longPackets = true;
        engine.params.maxLongLength = 4000;
        QCOMPARE(engine.maxData(), 3988);
        engine.params.maxLongLength = 12;
        QCOMPARE(engine.maxData(), 20);
    }

    void aSendInitSplitAnywhereGetsTheSameAnswer()
    {
        const QByteArray wire = gkermitBanner + gkermitSendInit;
        const QByteArray whole = answerTo(wire);
        QVERIFY(whole.startsWith("\x01"));
        // Index 3 is the type, after SOH, LEN and sequence. Without these two checks the loop
        // could compare one empty answer with another and pass.
        QCOMPARE(whole.at(3), 'Y');
        // Both ends are included: cut 0 starts the receive with nothing, and the last cut feeds
        // nothing afterwards.
        for (int cut = 0; cut <= wire.size(); ++cut) {
            Kermit engine;
            QByteArray sent = sentBytes(engine.receive(wire.left(cut)));
            sent += sentBytes(engine.feed(wire.mid(cut)));
            QVERIFY2(sent == whole, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        }
    }

    void badPacketsAreNeverAnswered_data()
    {
        const Kermit builder;
        QByteArray longHeaderBroken = builder.build('S', 0, QByteArray(100, 'x'), 1);
        // Index 6 follows SOH, LEN, sequence, type and the two length characters.
        longHeaderBroken[6] = char(longHeaderBroken[6] + 1);  // HCHECK
        QByteArray tooLong = QByteArray("\x01 ") + " S" + Kermit::tochar(95) + Kermit::tochar(86);
        // The header check is correct, so only the stated length can make the engine turn the
        // packet down. The 200 characters are far fewer than it announces.
        tooLong += kermitCheck(1, tooLong.mid(1)) + QByteArray(200, 'x');  // 95 * 95 + 86 = 9111
        QByteArray corrupted = builder.build('S', 0, ourInit, 1);
        // Index 6 is the third data character, a space in the offer; the check was built over that
        // space.
        corrupted[6] = 'X';

        // No check verifies any of them, so nothing answers them: a live sender sends its
        // packet again on its own time-out.
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("corrupted data") << corrupted << QByteArray();
        QTest::newRow("long packet with a wrong header check") << longHeaderBroken << QByteArray();
        QTest::newRow("long packet over 9100 characters") << tooLong << QByteArray();
        QTest::newRow("LEN 1") << QByteArray("\x01! S") << QByteArray();
        QTest::newRow("noise outside packets") << QByteArray("hello\r\n\x7f") << QByteArray();
    }
    void badPacketsAreNeverAnswered()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, answer);
        QCOMPARE(answerTo(input), answer);
    }
};

QTEST_GUILESS_MAIN(TstKermitPackets)
#include "tst_kermit_packets.moc"

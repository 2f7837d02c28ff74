/*
 * Checks how a log name pattern and a session's JSON fields become a file name. The table rows put
 * their variables into the test's own process environment before the call, so these must be
 * cleared again between rows. Session values are made file-safe, while the pattern's own text and
 * the variables' values may hold path separators. Patterns that read the clock have no fixed
 * result, so they are checked against clock readings around the call or by shape alone.
 */
#include "app/log_names.h"

#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

class LogNamesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this before each row, and qputenv lasts for the whole process. A variable used
    // by a new row must be added here, or its value reaches the rows after it.
    void init()
    {
        for (const char *name : {"CORVASO_T_A", "CORVASO_T_B", "CORVASO_T_V", "CORVASO_T_EMPTY", "CORVASO_T_DIR"})
            qunsetenv(name);
    }

    void placeholdersAndEnvironmentExpand_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QJsonObject>("session");
        QTest::addColumn<QStringList>("environment");  // NAME=value pairs set for the call
        QTest::addColumn<QString>("expected");

        // The slashes and the colon inside values become underscores, while the slash between the
        // placeholders stays, so a pattern can name a subfolder.
        const QJsonObject retro{{"name", "a/b:c"}, {"folder", "BBS/Retro"}, {"host", "retro"}, {"port", 23}};
        QTest::newRow("folder, name, host and port made file-safe")
            << "%F/%S-%H-%P.log" << retro << QStringList() << "BBS_Retro/a_b_c-retro-23.log";
        // Dots are replaced in pairs from the left: two give one underscore, three give an
        // underscore and the leftover dot, four give two underscores.
        QTest::newRow("two dots") << "%S" << QJsonObject{{"name", ".."}} << QStringList() << "_";
        QTest::newRow("three dots") << "%S" << QJsonObject{{"name", "..."}} << QStringList() << "_.";
        QTest::newRow("four dots") << "%S" << QJsonObject{{"name", "...."}} << QStringList() << "__";
        // Each pair of dots and each slash gives one underscore, so the two climbs make the four
        // at the front.
        QTest::newRow("parent folder in a name cannot climb")
            << "%S.log" << QJsonObject{{"name", "../../etc/passwd"}} << QStringList() << "____etc_passwd.log";
        // Nine characters are replaced, the tab and line feed among them, but the delete character
        // 0x7f is kept.
        QTest::newRow("control characters and reserved ones")
            << "%H" << QJsonObject{{"host", QString("a\tb\nc*d?e\"f<g>h|i\\j\x7fk")}} << QStringList()
            << QString("a_b_c_d_e_f_g_h_i_j\x7fk");
        QTest::newRow("non-ASCII letters stay") << "%S" << QJsonObject{{"name", "Zürich ☎"}} << QStringList()
                                                << "Zürich ☎";
        QTest::newRow("doubled percent") << "100%%" << QJsonObject() << QStringList() << "100%";
        QTest::newRow("unknown placeholder") << "%Q" << QJsonObject() << QStringList() << "%Q";
        QTest::newRow("lone percent at the end") << "%" << QJsonObject() << QStringList() << "%";
        // An unknown letter keeps its percent sign, and the scan goes on to find %H.
        QTest::newRow("percent before a placeholder letter")
            << "%x%H" << QJsonObject{{"host", "retro"}} << QStringList() << "%xretro";
        // The port is 0 unless the field holds a whole JSON number; the text "22" is not
        // converted.
        QTest::newRow("missing port") << "%P" << QJsonObject() << QStringList() << "0";
        QTest::newRow("port stored as text") << "%P" << QJsonObject{{"port", "22"}} << QStringList() << "0";
        QTest::newRow("port not whole") << "%P" << QJsonObject{{"port", 22.5}} << QStringList() << "0";
        QTest::newRow("host not a string") << "[%H]" << QJsonObject{{"host", 5}} << QStringList() << "[]";
        QTest::newRow("line feed") << "%e" << QJsonObject() << QStringList() << "\n";
        QTest::newRow("variable supplies a path")
            << "%CORVASO_T_DIR%/logs" << QJsonObject() << QStringList{"CORVASO_T_DIR=/home/ann"} << "/home/ann/logs";
        // With no such variable the text is read again as placeholders: %H gives the host,
        // OME_CORVASO_UNSET stays, and the last percent sign is followed by no known letter.
        QTest::newRow("unset variable falls to placeholders")
            << "%HOME_CORVASO_UNSET%/x" << QJsonObject{{"host", "retro"}} << QStringList()
            << "retroOME_CORVASO_UNSET%/x";
        // The second percent sign closes the first name and cannot open the next, so CORVASO_T_B
        // is left as text with a lone percent sign.
        QTest::newRow("matches do not overlap")
            << "%CORVASO_T_A%CORVASO_T_B%" << QJsonObject() << QStringList{"CORVASO_T_A=1", "CORVASO_T_B=2"}
            << "1CORVASO_T_B%";
        QTest::newRow("empty variable still counts")
            << "[%CORVASO_T_EMPTY%]" << QJsonObject() << QStringList{"CORVASO_T_EMPTY="} << "[]";
        // CORVASO_T_A is set to 1 here to show that no second pass takes place.
        QTest::newRow("variable values are not searched for variables")
            << "%CORVASO_T_V%" << QJsonObject() << QStringList{"CORVASO_T_V=%CORVASO_T_A%", "CORVASO_T_A=1"}
            << "%CORVASO_T_A%";
        // Variables are put in before placeholders are read, so a %H that comes from a value still
        // becomes the host.
        QTest::newRow("variable values pass through placeholders")
            << "%CORVASO_T_V%" << QJsonObject{{"host", "h"}} << QStringList{"CORVASO_T_V=%H"} << "h";
    }

    void placeholdersAndEnvironmentExpand()
    {
        QFETCH(QString, pattern);
        QFETCH(QJsonObject, session);
        QFETCH(QStringList, environment);
        QFETCH(QString, expected);
        for (const QString &pair : environment) {
            // Splitting at the first equals sign lets a value contain more of them.
            const qsizetype eq = pair.indexOf('=');
            qputenv(pair.left(eq).toLatin1().constData(), pair.mid(eq + 1).toUtf8());
        }
        QCOMPARE(expandLogName(pattern, session), expected);
    }

    // The clock is read once: every time part of one call belongs to one instant.
    void timePlaceholdersDescribeOneInstant()
    {
        // The bars keep the all-digit fields apart for the expression below.
        const QString pattern = QStringLiteral("%Y|%y|%M|%D|%h|%m|%s|%t");
        const QRegularExpression shape(QStringLiteral(
            "^(\\d{4})\\|(\\d{2})\\|(\\d{2})\\|(\\d{2})\\|(\\d{2})\\|(\\d{2})\\|(\\d{2})\\|(\\d{3})$"));
        // Separate clock readings would only disagree when a call crosses a boundary, so many
        // rounds are tried. An hour read at 12:59:59.999 and the rest a millisecond later would
        // give 12:00:00.000, which lies before the call.
        for (int round = 0; round < 200; ++round) {
            const QDateTime before = QDateTime::currentDateTime();
            const QString result = expandLogName(pattern, QJsonObject());
            const QDateTime after = QDateTime::currentDateTime();
            const QRegularExpressionMatch m = shape.match(result);
            QVERIFY2(m.hasMatch(), qPrintable(result));
            QCOMPARE(m.captured(2).toInt(), m.captured(1).toInt() % 100);
            // Group 2 is the two-digit year, so the month is group 3.
            const QDateTime stamp(QDate(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt()),
                                  QTime(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt(),
                                        m.captured(8).toInt()));
            // The stamp carries milliseconds, as QDateTime does, so both bounds can be compared
            // without any allowance.
            QVERIFY2(stamp.isValid() && before <= stamp && stamp <= after, qPrintable(result));
        }
    }

    // Eight digits are year, month and day, six are hour, minute and second. The case matters: %M
    // is the month and %m the minute.
    void defaultLogNameHasDateAndTimeDigits()
    {
        const QString result = expandLogName(QStringLiteral("session-%Y%M%D-%h%m%s.log"), QJsonObject());
        QVERIFY2(QRegularExpression(QStringLiteral("^session-\\d{8}-\\d{6}\\.log$")).match(result).hasMatch(),
                 qPrintable(result));
    }
};

QTEST_GUILESS_MAIN(LogNamesTest)
#include "tst_lognames.moc"

/*
 * Checks the SFTP helpers that format sizes and modes, split and join remote paths, vet local file
 * names and decide whether a partial transfer may resume. Qt Test pairs a slot with the one of the
 * same name ending in `_data` and runs it once per row of that table. QFETCH finds a column by its
 * name and type, so both slots must agree on these.
 */
#include "sshtools/sftp_paths.h"

#include <QtTest>

class TestSftpPaths : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sizesReadAsPeopleWriteThem_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << qint64(-5) << "-5 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        QTest::newRow("1.5 MB") << qint64(1572864) << "1.5 MB";
        // The parentheses make the shift arithmetic; without them 40 would be streamed as the next
        // column. 2048 << 40 is 2^51 bytes, which still fits qint64, and the unit stops at TB.
        QTest::newRow("2048 TB stays TB") << (qint64(2048) << 40) << "2048.0 TB";
    }
    void sizesReadAsPeopleWriteThem()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(humanSize(bytes), text);
    }

    void parentsAndJoinsFollowRemoteRules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::newRow("root") << "/" << "/";
        // Trailing slashes go before the last part does: "/a/b//" counts as "/a/b", whose parent
        // is "/a".
        QTest::newRow("trailing slashes") << "/a/b//" << "/a";
        QTest::newRow("home") << "/home/ann/" << "/home";
        QTest::newRow("top folder") << "/home" << "/";
        QTest::newRow("bare name") << "name" << "/";
    }
    void parentsAndJoinsFollowRemoteRules()
    {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QCOMPARE(sftpParent(path), parent);
        // The joins use no column, so they repeat for every row. Root must not yield "//x", and a
        // null folder joins as root does.
        QCOMPARE(sftpJoin(QStringLiteral("/"), QStringLiteral("x")), QStringLiteral("/x"));
        QCOMPARE(sftpJoin(QStringLiteral("/a"), QStringLiteral("x")), QStringLiteral("/a/x"));
        QCOMPARE(sftpJoin(QString(), QStringLiteral("x")), QStringLiteral("/x"));
    }

    void modesShowNineBitsOnly()
    {
        // 04755 is octal with the setuid bit set: that bit is dropped, so the owner's part stays
        // "rwx", not "rws".
        QCOMPARE(sftpMode(04755, false), QStringLiteral("-rwxr-xr-x"));
        QCOMPARE(sftpMode(0700, true), QStringLiteral("drwx------"));
        QCOMPARE(sftpMode(0, false), QStringLiteral("----------"));
    }

    void unsafeRemoteNamesGiveNoLocalName_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("local");
        QTest::newRow("plain") << "/srv/a.txt" << "a.txt";
        QTest::newRow("dot") << "/srv/." << "";
        QTest::newRow("dot dot") << "/srv/.." << "";
        QTest::newRow("blank") << "/srv/  " << "";
        // Built from QString pieces because a plain char literal would end at the NUL.
        QTest::newRow("nul") << QStringLiteral("/srv/a") + QChar(0) + QStringLiteral("b") << "";
        // A backslash separates folders too, so only the part after it is kept.
        QTest::newRow("backslash") << "/srv/dir\\evil.txt" << "evil.txt";
    }
    void unsafeRemoteNamesGiveNoLocalName()
    {
        QFETCH(QString, remote);
        QFETCH(QString, local);
        QCOMPARE(safeLocalName(remote), local);
    }

    void typedLocalNamesStayInTheirFolder_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "new folder" << "new folder";
        QTest::newRow("slash") << "../escape" << "";
        QTest::newRow("deeper") << "a/b" << "";
        QTest::newRow("escape character") << QStringLiteral("bad\x1b[2J") << "";
        QTest::newRow("newline") << QStringLiteral("two\nlines") << "";
    }
    void typedLocalNamesStayInTheirFolder()
    {
        QFETCH(QString, typed);
        QFETCH(QString, name);
        QString error;
        QCOMPARE(sftpCheckedLocalName(typed, error), name);
        // The error must be filled exactly when the name is refused.
        QCOMPARE(error.isEmpty(), !name.isEmpty());
    }

    void onlyAnUnchangedSourceResumes_data()
    {
        const QDateTime source = QDateTime::fromSecsSinceEpoch(1700000000);
        QTest::addColumn<qint64>("partSize");
        QTest::addColumn<QDateTime>("partTime");
        QTest::addColumn<bool>("resumes");
        // Measured against a source of 5000 bytes last changed at `source`; line up both with the
        // call in the test slot. Resuming needs 1 to 5000 bytes and a valid time no earlier than
        // the source's.
        QTest::newRow("smaller and newer") << qint64(1000) << source.addSecs(5) << true;
        QTest::newRow("as large, same time") << qint64(5000) << source << true;
        QTest::newRow("larger") << qint64(5001) << source.addSecs(5) << false;
        QTest::newRow("empty") << qint64(0) << source.addSecs(5) << false;
        QTest::newRow("older") << qint64(1000) << source.addSecs(-1) << false;
        QTest::newRow("no time") << qint64(1000) << QDateTime() << false;
    }
    void onlyAnUnchangedSourceResumes()
    {
        QFETCH(qint64, partSize);
        QFETCH(QDateTime, partTime);
        QFETCH(bool, resumes);
        QCOMPARE(sftpCanResume(partSize, partTime, 5000, QDateTime::fromSecsSinceEpoch(1700000000)), resumes);
    }
};

// Supplies main(); the moc file is included because the Q_OBJECT class is declared in a source
// file.
QTEST_MAIN(TestSftpPaths)
#include "tst_sftp_paths.moc"

/*
 * Starts real programs through childStart and childStartDetached and checks the signal state and
 * open descriptors they begin with. The children print their own status and descriptor list, and
 * ChildProbe compares both texts and returns a list of problems that must be empty. The probe is
 * built before a child starts, so that its own descriptor is already open and could be inherited.
 * Two further tests check that a program that cannot start is still reported.
 */
#include "app/child_start.h"
#include "child_probe.h"

#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

QByteArray runAndRead(const QStringList &command)
{
    QProcess process;
    childStart(process, command.first(), command.mid(1));
    // waitForFinished also returns false when the program never started. Either way the text
    // returned here takes the place of the output, and the kill followed by a short wait lets the
    // QProcess be destroyed without a running child.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return "(no end within 5 s)";
    }
    return process.readAllStandardOutput();
}

} // namespace

class TstChildStart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aProcessStartsWithDefaultSignalsAndNoInheritedDescriptor();
    void aProgramThatCannotStartIsStillReportedAsFailed();
    void aDetachedProgramStartsCleanAndOutlivesNothingOfOurs();
    void aDetachedProgramThatCannotStartSaysWhich();
};

void TstChildStart::aProcessStartsWithDefaultSignalsAndNoInheritedDescriptor()
{
    ChildProbe probe;
    QVERIFY(probe.leaked >= 0);
    const QString problems =
        probe.problems(runAndRead(ChildProbe::statusProgram()), runAndRead(ChildProbe::descriptorProgram()));
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    QVERIFY(ChildProbe::parentMaskKept());
}

// Qt reports a failed exec through a pipe of its own, which the clean start must keep.
void TstChildStart::aProgramThatCannotStartIsStillReportedAsFailed()
{
    QProcess process;
    childStart(process, "/nonexistent/program", {});
    // waitForStarted returns false on a timeout too, so the error code is compared next to tell a
    // failed exec from a slow one.
    QVERIFY(!process.waitForStarted(5000));
    QCOMPARE(process.error(), QProcess::FailedToStart);
}

void TstChildStart::aDetachedProgramStartsCleanAndOutlivesNothingOfOurs()
{
    ChildProbe probe;
    const QString status = probe.dir.filePath("status"), descriptors = probe.dir.filePath("fd");
    QString error;
    QVERIFY2(childStartDetached("/bin/sh",
                                {"-c", QStringLiteral("exec cat /proc/self/status > '%1'").arg(status)}, error),
             qPrintable(error));
    // The shell creates a redirected file before the command writes to it, so mere existence
    // proves nothing. The list therefore goes to a .part file and is renamed when ls has
    // succeeded, while the status file is awaited by its size.
    QVERIFY2(childStartDetached("sh", {"-c", QStringLiteral("ls -l /proc/self/fd/ > '%1.part' && mv '%1.part' '%1'")
                                               .arg(descriptors)},
                                error),
             qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(descriptors) && QFileInfo(status).size() > 0, 5000);
    QFile statusFile(status), descriptorFile(descriptors);
    QVERIFY(statusFile.open(QIODevice::ReadOnly) && descriptorFile.open(QIODevice::ReadOnly));
    const QString problems = probe.problems(statusFile.readAll(), descriptorFile.readAll());
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

void TstChildStart::aDetachedProgramThatCannotStartSaysWhich()
{
    QString error;
    QVERIFY(!childStartDetached("no-such-program-here", {}, error));
    QVERIFY2(error.startsWith("no-such-program-here: "), qPrintable(error));
}

QTEST_GUILESS_MAIN(TstChildStart)
#include "tst_child_start.moc"

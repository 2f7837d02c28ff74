#pragma once
// Folders that refuse a save the way a user's would, even to root, who ignores
// file modes: a folder made immutable with chattr, and a full disk on a tiny
// tmpfs. Each undoes itself when it goes out of scope. `ready` false: the
// platform does not allow it here, and `why` says what was missing.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

inline bool runQuietly(const QString &program, const QStringList &arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// A folder in which nothing can be created, renamed or removed.
struct ImmutableFolder {
    QString path;
    bool ready = false;
    QString why;

    explicit ImmutableFolder(const QString &folder) : path(folder)
    {
        QDir().mkpath(path);
        ready = runQuietly("chattr", {"+i", path});
        if (!ready)
            why = "chattr +i does not work on " + path + " (e2fsprogs missing or filesystem without attributes)";
    }
    ~ImmutableFolder()
    {
        if (ready)
            runQuietly("chattr", {"-i", path});
    }
    ImmutableFolder(const ImmutableFolder &) = delete;
    ImmutableFolder &operator=(const ImmutableFolder &) = delete;
};

// A 64 KiB tmpfs; fill() takes it up to its last page, so that a small file
// still fits and a settings document does not.
struct FullDisk {
    QString path;
    bool ready = false;
    QString why;

    explicit FullDisk(const QString &folder) : path(folder)
    {
        QDir().mkpath(path);
        if (!runQuietly("mount", {"-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", path})) {
            why = "cannot mount a tmpfs on " + path + " (needs root and mount rights)";
            return;
        }
        ready = true;
    }
    bool fill() const
    {
        QFile filler(path + "/filler");
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray page(4096, 'x');
        while (filler.write(page) == page.size()) {
        }
        return filler.resize((filler.size() / 4096 - 1) * 4096);  // a page free again
    }
    ~FullDisk()
    {
        if (ready)
            runQuietly("umount", {path});
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;
};

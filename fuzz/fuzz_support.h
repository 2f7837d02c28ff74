#pragma once

// Shared pieces of the fuzz targets: the one Qt application of the process, a
// scratch folder emptied between inputs, and the cutting of an input into the
// chunks a connection would deliver.
//
// Every input starts with one byte of framing: its low seven bits are the chunk
// length (0: all of the rest at once), its high bit is the target's own choice.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

// Engines use timers, sockets and files, which want an application object.
inline void coreApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    Q_UNUSED(app);
}

// A folder of the process's own, empty at the start of every input.
inline QString scratchFolder(const QString &sub)
{
    static QTemporaryDir root;
    QDir folder(root.path() + QLatin1Char('/') + sub);
    folder.removeRecursively();
    if (!QDir().mkpath(folder.path()))
        std::abort();
    return folder.path();
}

// Every received file must stay inside the folder it was received into.
inline void requireInside(const QString &folder, const QStringList &paths)
{
    const QString inside = QDir(folder).canonicalPath() + QLatin1Char('/');
    for (const QString &path : paths) {
        const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath() + QLatin1Char('/');
        if (parent != inside) {
            std::fprintf(stderr, "received file outside its folder: %s\n", qPrintable(path));
            std::abort();
        }
    }
}

// Hands the input after its framing byte on in chunks, so that every parser meets
// split sequences; `take` returns false when nothing more is wanted.
template <typename Take>
void chunks(const uint8_t *data, size_t size, Take take)
{
    if (size == 0)
        return;
    const size_t step = data[0] & 0x7f ? data[0] & 0x7f : size;
    for (size_t at = 1; at < size; at += step) {
        const size_t length = qMin(step, size - at);
        if (!take(QByteArray(reinterpret_cast<const char *>(data + at), qsizetype(length))))
            return;
    }
}

// The high bit of the framing byte.
inline bool choice(const uint8_t *data, size_t size)
{
    return size > 0 && data[0] & 0x80;
}

// Whether `part` is `whole` with bytes left out, in order: what an after-cancel reader
// shows may drop the old peer's frames but never adds, reorders or changes a byte.
inline bool isSubsequence(const QByteArray &part, const QByteArray &whole)
{
    qsizetype at = 0;
    for (const char byte : part) {
        at = whole.indexOf(byte, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

} // namespace fuzzsupport

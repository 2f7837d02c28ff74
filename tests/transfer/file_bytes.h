/*
 * Makes repeatable pseudo-random bytes and writes or reads whole files, signalling failure through
 * the return value.
 */
#pragma once

// Files the transfer tests write and read back.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QString>

inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    // Rounds up to whole words: size 5 takes 2 words, and the copy keeps 5 of their 8 bytes.
    QList<quint32> words((size + 3) / 4);
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), size);
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // The marker keeps an unreadable file distinct from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

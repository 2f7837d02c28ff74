/*
 * Locates files shipped with the program, and tools on PATH.
 */
#include "app/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString appDataFile(const QString &relative)
{
    const QString programDir = QCoreApplication::applicationDirPath();
    // The first base that holds the file wins, so a copy in the share folder hides one beside the
    // program. The application object must exist before this is called.
    const QString bases[] = {
        programDir + QStringLiteral("/../share/corvaso-terminal"),
        programDir + QStringLiteral("/data"),
        programDir + QStringLiteral("/.."),
        programDir + QStringLiteral("/../.."),
    };
    for (const QString &base : bases) {
        const QString candidate = QDir::cleanPath(base + QLatin1Char('/') + relative);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

QString findTool(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

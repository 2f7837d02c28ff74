#include "app/config.h"

// Import and export arrive with the export formats; until then they refuse plainly.
bool Config::importFile(const QString &, bool)
{
    error = QStringLiteral("Settings import is not available yet.");
    return false;
}

bool Config::exportFile(const QString &, const QStringList &)
{
    error = QStringLiteral("Settings export is not available yet.");
    return false;
}

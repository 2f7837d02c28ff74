#pragma once

#include <QString>

// A file or folder shipped beside the program; empty when no data folder holds it.
QString appDataFile(const QString &relative);
// An executable on PATH; empty when there is none.
QString findTool(const QString &name);

#pragma once

#include <QJsonObject>

// A large merge runs on a copy of the settings (`before`) while the window goes on:
// the user, a form or a script may change them meanwhile (`now`). The merge's result
// (`merged`) is laid onto the settings as they are then, never thrown away: every
// record, field, folder and global setting changed here meanwhile keeps its new value
// (and the marks the store gave it, so the next sync shares it as the newer), and all
// else is the merge's. A record removed here stays removed; one added here stays.
QJsonObject syncAdopt(const QJsonObject &before, const QJsonObject &now, const QJsonObject &merged);

#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>

// Reads a BBS dialing list in SyncTERM's INI form (".lst") into session records
// carrying the BBS preset, one per usable section in file order. Records have no
// "id" and no "folder": callers complete them. A list's password rides along as
// "password", which is no setting: callers take it out before a record is stored. Each skipped section appends one
// line to `warnings` when it is given; parsing itself never fails.
QList<QJsonObject> parseSyncTermList(const QByteArray &bytes, QStringList *warnings);

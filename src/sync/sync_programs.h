#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// What a synced item with the sync key `key` ("session:<id>", "defaults:default",
// "command:<id>", "credential:<id>") would bring over the local item (empty when
// there is none; `incoming` empty when the item is deleted), one line each in the
// wording of the import's items: whatever its fields declare they can do and
// `root` (the local settings document, for the default session, the credentials
// references resolve to and the start-up tabs) makes of it. Empty when nothing
// waits for trust.
QStringList syncProgramChanges(const QString &key, const QJsonObject &local, const QJsonObject &incoming,
                               const QJsonObject &root = {});

// How the questions name the item of the sync key `key` holding `record`:
// 'Session "Router"', 'Command "Reboot"', or the default session's name alone.
QString syncItemLabel(const QString &key, const QJsonObject &record);

// Whether `line`, in the wording of the import's items, is one of the item named
// `label` (syncItemLabel) or of a part of it.
bool syncLineOf(const QString &line, const QString &label);

// What of the local item (sync key `key`) taking `incoming` in its place would
// remove or replace (`incoming` empty: the item is deleted), one line each in the
// same wording: each list item that goes, each value that another replaces. Only
// this computer's own: with `shared` (the version both computers last agreed on), a
// value or list item it already held is the other computer's to change.
// `local` empty and `removedHere`: the user removed the item here, and `incoming`
// brings it back.
QStringList syncOwnLosses(const QString &key, const QJsonObject &local, const QJsonObject &incoming,
                          const std::optional<QJsonObject> &shared = std::nullopt, bool removedHere = false);

#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

struct Config;

// The user's own BBS directory entries (the boards they added themselves) live in
// the BBS directory's own file beside the settings. The settings export carries
// them under "bbsEntries" and its import brings them back, judged like every
// other session that arrives; never the built-in board or a downloaded list's.

// How the boards are read and stored. The BBS directory installs both at start,
// since this library cannot link it; unset, an export carries no boards and an
// import that brings some fails.
struct UserBoardStore {
    // The user's own entries of the directory of the profile folder `dir`.
    std::function<bool(const QString &dir, QJsonArray &boards, QString &error)> read;
    // Each board replaces the directory's entry with its "id", or is added.
    std::function<bool(const QString &dir, const QJsonArray &boards, QString &error)> store;
};
UserBoardStore &userBoardStore();

// The export's boards of `dir`: empty when there are none or no store is installed.
[[nodiscard]] bool exportedBoards(const QString &dir, QJsonArray &boards, QString &error);

// The boards of an import object, taken out of it: they are no category of the
// settings document. Undefined when the object has none.
QJsonValue takeBoards(QJsonObject &imported);

// Boards that arrive (`incoming`, from takeBoards) once `config` has merged the
// rest of the import: only the user's own entries and only the keys a board
// declares (each key or entry left out is named in `leftOut`). The sessions the
// directory would dial from them are judged against those of the boards already
// there, and what they would do joins the store's lists of items that wait for
// trust. False with `config.error` set for a category that is not a list or a
// directory that cannot be read.
[[nodiscard]] bool importBoards(Config &config, const QJsonValue &incoming, QJsonArray &boards,
                                QStringList *leftOut = nullptr);

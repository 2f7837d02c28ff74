/*
 * Gives Lua scripts whole-file reading and writing, with contents passed as raw bytes and both
 * directions held to one size limit. Each native checks its arguments, does the file work and then
 * pushes its result. Bad arguments and file errors come back as nil and a message, so a script has
 * to test what it gets.
 */
#include "lua_helpers.h"
#include "lua_json.h"

#include <lua.hpp>

#include <QFile>
#include <QSaveFile>

namespace {

[[nodiscard]] bool pathArgument(lua_State *state, QString &path)
{
    QJsonValue converted;
    QString error;
    if (!jsonValue(state, converted, error) || !converted.isString())
        return false;
    path = converted.toString();
    return true;
}

} // namespace

int LuaNative::failure(lua_State *state, const QString &message)
{
    const QByteArray bytes = message.toUtf8();
    lua_pushnil(state);
    lua_pushlstring(state, bytes.constData(), size_t(bytes.size()));
    return 2;
}

int LuaNative::readFile(lua_State *state)
{
    QString path;
    if (!pathArgument(state, path))
        return failure(state, QStringLiteral("File path must be UTF-8 text."));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(state, file.errorString());
    if (file.size() > fileLimit)
        return failure(state, QStringLiteral("Lua file helpers are limited to 16 MB."));
    // Devices and /proc files report size 0, so the read itself is bounded too:
    // read_file('/dev/zero') must not eat the machine's memory.
    const QByteArray bytes = file.read(fileLimit + 1);
    if (file.error() != QFileDevice::NoError)
        return failure(state, file.errorString());
    // The read asks for one byte more than the limit so that the two cases differ: 16777216 bytes
    // is a file that just fits, 16777217 means there was more.
    if (bytes.size() > fileLimit)
        return failure(state, QStringLiteral("Lua file helpers are limited to 16 MB."));
    lua_pushlstring(state, bytes.constData(), size_t(bytes.size()));
    return 1;
}

int LuaNative::writeFile(lua_State *state)
{
    QString path;
    // The type is tested strictly because lua_tolstring would also accept a number and convert it
    // to a string in place.
    if (!pathArgument(state, path) || lua_type(state, 2) != LUA_TSTRING)
        return failure(state, QStringLiteral("write_file requires a UTF-8 path and a byte string."));
    size_t size = 0;
    const char *bytes = lua_tolstring(state, 2, &size);
    if (size > size_t(fileLimit))
        return failure(state, QStringLiteral("Lua file helpers are limited to 16 MB."));
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed open,
    // short write or failed commit leaves an existing file's contents as they were.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes, qint64(size)) != qint64(size) || !file.commit())
        return failure(state, file.errorString());
    lua_pushboolean(state, 1);
    return 1;
}

/*
 * Gives scripts Base64 encoding, plain text search and removal of terminal escape sequences.
 * Arguments come in through stringArgument, which keeps zero bytes inside a string. base64 works
 * on the raw bytes, while the other two decode to QString first, which turns invalid UTF-8 into
 * replacement characters.
 */
#include "lua_helpers.h"

#include <lua.hpp>

#include <QRegularExpression>

namespace {

[[nodiscard]] bool stringArgument(lua_State *state, int index, QByteArray &bytes)
{
    // A number is refused here because lua_tolstring would convert it to a string in place on the
    // stack.
    if (lua_type(state, index) != LUA_TSTRING)
        return false;
    size_t size = 0;
    const char *data = lua_tolstring(state, index, &size);
    bytes = QByteArray(data, qsizetype(size));
    return true;
}

void pushBytes(lua_State *state, const QByteArray &bytes)
{
    lua_pushlstring(state, bytes.constData(), size_t(bytes.size()));
}

} // namespace

int LuaNative::base64(lua_State *state)
{
    QByteArray bytes;
    if (!stringArgument(state, 1, bytes))
        return failure(state, QStringLiteral("Binary data must be a Lua string."));
    pushBytes(state, bytes.toBase64());
    return 1;
}

// Positions count UTF-16 code units, as the API's stream positions do.
int LuaNative::findText(lua_State *state)
{
    QByteArray text, needle;
    if (!stringArgument(state, 1, text) || !stringArgument(state, 2, needle))
        return failure(state, QStringLiteral("Prompt matching requires UTF-8 strings."));
    const QString haystack = QString::fromUtf8(text);
    const QString wanted = QString::fromUtf8(needle);
    const Qt::CaseSensitivity sensitivity = lua_toboolean(state, 3) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Searching "añb" for "b" gives 2, 3 and "añ", whose length in Lua is 3 bytes; an empty needle
    // matches at 0.
    const qsizetype start = haystack.indexOf(wanted, 0, sensitivity);
    if (start < 0) {
        lua_pushinteger(state, -1);
        lua_pushinteger(state, -1);
        lua_pushliteral(state, "");
        return 3;
    }
    lua_pushinteger(state, lua_Integer(start));
    lua_pushinteger(state, lua_Integer(start + wanted.size()));
    pushBytes(state, haystack.left(start).toUtf8());
    return 3;
}

int LuaNative::stripEscapes(lua_State *state)
{
    // Built once and reused. "\x1b[31mred\x1b[0m" becomes "red", but a `[` sequence cut off at the
    // end of the capture stays.
    static const QRegularExpression escapes(
        QStringLiteral("\\x1b\\[[0-?]*[ -/]*[@-~]|\\x1b\\][^\\x07]*(?:\\x07|\\x1b\\\\)"));
    QByteArray text;
    if (!stringArgument(state, 1, text))
        return failure(state, QStringLiteral("Capture must be text."));
    pushBytes(state, QString::fromUtf8(text).remove(escapes).toUtf8());
    return 1;
}

#include "lua_helpers.h"

#include <lua.hpp>

#include <QHash>
#include <QRegularExpression>

#include <new>

namespace {

// Prompt waits and triggers ask for the same few patterns many times a second.
constexpr qsizetype regexCacheLimit = 512;

using RegexCache = QHash<QByteArray, QRegularExpression>;

int destroyRegexCache(lua_State *state)
{
    static_cast<RegexCache *>(lua_touserdata(state, 1))->~RegexCache();
    return 0;
}

// Lua errors unwind by longjmp, so nothing below raises one while C++ objects are alive:
// failures leave their message on the stack and regexFind raises it.
[[nodiscard]] const QRegularExpression *cachedRegex(lua_State *state, const QByteArray &pattern)
{
    auto *cache = static_cast<RegexCache *>(lua_touserdata(state, lua_upvalueindex(1)));
    auto found = cache->constFind(pattern);
    if (found != cache->constEnd())
        return &*found;
    if (cache->size() > regexCacheLimit)
        cache->clear();
    QRegularExpression regex(QString::fromLatin1(pattern));
    if (!regex.isValid()) {
        const QByteArray message = regex.errorString().toLocal8Bit();
        lua_pushfstring(state, "bad regex %s: %s", pattern.constData(), message.constData());
        return nullptr;
    }
    regex.optimize();
    return &*cache->insert(pattern, regex);
}

// Bytes stand for the Latin-1 characters of the same code, so any byte sequence can be
// searched and positions stay byte positions. Returns the number of results, or -1 with
// the error message pushed.
int regexResults(lua_State *state, QByteArrayView textBytes, QByteArrayView patternBytes, lua_Integer init)
{
    const QString text = QString::fromLatin1(textBytes);
    lua_Integer offset = 0;
    if (init >= 1) {
        offset = init - 1;
        if (offset > text.size()) {
            lua_pushnil(state);
            return 1;
        }
    } else {
        offset = qMax<lua_Integer>(0, text.size() + init);
    }

    const QRegularExpression *regex = cachedRegex(state, patternBytes.toByteArray());
    if (!regex)
        return -1;
    const QRegularExpressionMatch match = regex->match(text, qsizetype(offset));
    if (!match.hasMatch()) {
        lua_pushnil(state);
        return 1;
    }
    const int captures = regex->captureCount();
    const int base = lua_gettop(state);
    lua_pushinteger(state, lua_Integer(match.capturedStart(0) + 1));
    lua_pushinteger(state, lua_Integer(match.capturedEnd(0)));
    if (!lua_checkstack(state, captures)) {
        lua_settop(state, base);
        lua_pushliteral(state, "stack overflow (too many regex captures)");
        return -1;
    }
    for (int group = 1; group <= captures; ++group) {
        if (match.capturedStart(group) < 0) {
            lua_pushboolean(state, 0);
            continue;
        }
        const QByteArray bytes = match.captured(group).toLatin1();
        lua_pushlstring(state, bytes.constData(), size_t(bytes.size()));
    }
    return 2 + captures;
}

} // namespace

void LuaNative::pushRegexCache(lua_State *state)
{
    new (lua_newuserdatauv(state, sizeof(RegexCache), 0)) RegexCache();
    lua_createtable(state, 0, 1);
    lua_pushcfunction(state, destroyRegexCache);
    lua_setfield(state, -2, "__gc");
    lua_setmetatable(state, -2);
}

int LuaNative::regexFind(lua_State *state)
{
    size_t textSize = 0, patternSize = 0;
    const char *text = luaL_checklstring(state, 1, &textSize);
    const char *pattern = luaL_checklstring(state, 2, &patternSize);
    const lua_Integer init = luaL_optinteger(state, 3, 1);
    const int results = regexResults(state, QByteArrayView(text, qsizetype(textSize)),
                                     QByteArrayView(pattern, qsizetype(patternSize)), init);
    if (results < 0)
        return lua_error(state);
    return results;
}

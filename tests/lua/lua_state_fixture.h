#pragma once

// The runner's natives in a Lua state of the test's own process, for tables of cases
// that would otherwise start one program per row.

#include "lua_natives.h"

#include <lua.hpp>

#include <QStringDecoder>
#include <QStringList>

class LuaTestState {
public:
    explicit LuaTestState(int apiBudgetMs = 60000) : state(luaL_newstate())
    {
        LuaNativeOptions options;
        options.clockStarted.start();
        options.apiBudgetMs = apiBudgetMs;
        luaL_openlibs(state);
        luaOpenNatives(state, options);
        lua_getglobal(state, "__corvaso_native");
        lua_setglobal(state, "n");
    }
    ~LuaTestState() { lua_close(state); }
    LuaTestState(const LuaTestState &) = delete;
    LuaTestState &operator=(const LuaTestState &) = delete;

    // Runs `chunk` and shows its results as `2, 2, false`; strings come quoted, and an error
    // shows as `error: <message>`.
    QString run(const QByteArray &chunk)
    {
        lua_settop(state, 0);
        if (luaL_loadbufferx(state, chunk.constData(), size_t(chunk.size()), "=test", "t") != LUA_OK
            || lua_pcall(state, 0, LUA_MULTRET, 0) != LUA_OK)
            return QStringLiteral("error: ") + QString::fromUtf8(lua_tostring(state, -1));
        QStringList shown;
        const int results = lua_gettop(state);
        for (int index = 1; index <= results; ++index)
            shown.append(show(index));
        return shown.join(QStringLiteral(", "));
    }

private:
    QString show(int index)
    {
        switch (lua_type(state, index)) {
        case LUA_TNIL:
            return QStringLiteral("nil");
        case LUA_TBOOLEAN:
            return lua_toboolean(state, index) ? QStringLiteral("true") : QStringLiteral("false");
        case LUA_TNUMBER: {
            // Lua's own form, so a float shows as 3.0 and an integer as 3.
            const QString shown = QString::fromUtf8(luaL_tolstring(state, index, nullptr));
            lua_pop(state, 1);
            return shown;
        }
        case LUA_TSTRING:
            return quoted(index);
        default:
            return QString::fromUtf8(luaL_typename(state, index));
        }
    }

    // Valid UTF-8 shows as text; control characters, and all bytes of other strings
    // above ASCII, as \xNN.
    QString quoted(int index)
    {
        size_t size = 0;
        const char *data = lua_tolstring(state, index, &size);
        const QByteArray bytes(data, qsizetype(size));
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        const auto escaped = [](uint code) { return QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0')); };
        QString shown;
        if (!decoder.hasError()) {
            for (const QChar c : text)
                shown += c.unicode() < 0x20 || c.unicode() == 0x7f ? escaped(c.unicode()) : QString(c);
        } else {
            for (const char byte : bytes)
                shown += uchar(byte) < 0x20 || uchar(byte) >= 0x7f ? escaped(uchar(byte)) : QString(QLatin1Char(byte));
        }
        return QLatin1Char('"') + shown + QLatin1Char('"');
    }

    lua_State *state;
};

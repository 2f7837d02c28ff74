#include "lua_modules.h"

#include <lua.hpp>

#include <array>

namespace {

struct EmbeddedModule {
    const char *preloadName;  // the name scripts give to require()
    const char *chunkName;    // names the module in error messages and tracebacks
    QByteArrayView text;
};

// The Lua modules carried as source text. A module not listed here is not faked:
// require() reports it as not found.
constexpr std::array<EmbeddedModule, 0> embeddedModules{};

} // namespace

bool luaLoadText(lua_State *state, const QByteArray &text, const QByteArray &chunkName, QByteArray &error)
{
    if (luaL_loadbufferx(state, text.constData(), size_t(text.size()), chunkName.constData(), "t") == LUA_OK)
        return true;
    size_t size = 0;
    const char *message = lua_tolstring(state, -1, &size);
    error = message ? QByteArray(message, qsizetype(size)) : QByteArrayLiteral("Lua script failed");
    lua_pop(state, 1);
    return false;
}

bool luaInstallModules(lua_State *state, QByteArray &error)
{
    lua_getglobal(state, "package");
    lua_getfield(state, -1, "preload");
    for (const EmbeddedModule &module : embeddedModules) {
        if (!luaLoadText(state, module.text.toByteArray(), module.chunkName, error)) {
            lua_pop(state, 2);
            return false;
        }
        lua_setfield(state, -2, module.preloadName);
    }
    lua_pop(state, 2);
    return true;
}

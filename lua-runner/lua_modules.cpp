#include "lua_modules.h"

#include <lua.hpp>

#include <array>

extern const QByteArrayView luaModule_corvaso;
extern const QByteArrayView luaModule_syncterm;

namespace {

struct EmbeddedModule {
    const char *preloadName;  // the name scripts give to require()
    const char *chunkName;    // names the module in error messages and tracebacks
    QByteArrayView text;
};

// The Lua modules carried as source text. A module not listed here is not faked:
// require() reports it as not found.
const std::array<EmbeddedModule, 2> embeddedModules{{
    {"corvaso", "@corvaso.lua", luaModule_corvaso},
    {"syncterm", "@syncterm.lua", luaModule_syncterm},
}};

// Scripts written for SyncTERM use its globals without asking for them: the first
// read of one of those names loads the compatibility module, then the loader is gone.
constexpr QByteArrayView lazySyncTermLoader = R"lua(
local names = {}
for _, name in ipairs{'expect', 'expect_pattern', 'expect_regex', 'must_expect', 'waitfor', 'readline',
                      'quiet', 'sleep', 'idle', 'set_timeout', 'on', 'off', 'send', 'sendln', 'screen',
                      'screen_size', 'cursor', 'buffer', 'clear', 'raw', 'connected', 'disconnect', 'quit',
                      'now', 'message', 'input', 'confirm', 'log', 'bbs', 'script_path', 'regex', 'before',
                      'matched'} do
  names[name] = true
end
setmetatable(_G, {__index = function(globals, key)
  if not names[key] then
    return nil
  end
  setmetatable(globals, nil)
  require('syncterm')
  return rawget(globals, key)
end})
)lua";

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
    if (!luaLoadText(state, lazySyncTermLoader.toByteArray(), "=corvaso-syncterm", error))
        return false;
    if (lua_pcall(state, 0, 0, 0) != LUA_OK) {
        error = lua_tostring(state, -1);
        lua_pop(state, 1);
        return false;
    }
    return true;
}

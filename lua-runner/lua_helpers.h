#pragma once

#include <QString>

struct lua_State;

// The natives behind `__corvaso_native`. A failing native returns nil and a message,
// except regexFind, which raises Lua errors.
namespace LuaNative {

inline constexpr qsizetype fileLimit = 16777216;

int failure(lua_State *state, const QString &message);

int readFile(lua_State *state);
int writeFile(lua_State *state);
int rpc(lua_State *state);              // upvalue 1: the time budget in milliseconds
int sleepMilliseconds(lua_State *state);
int now(lua_State *state);              // upvalue 1: userdata holding the started clock
int base64(lua_State *state);
int findText(lua_State *state);
int stripEscapes(lua_State *state);
int regexFind(lua_State *state);        // upvalue 1: the pattern cache from pushRegexCache

void pushRegexCache(lua_State *state);

} // namespace LuaNative

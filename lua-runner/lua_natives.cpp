/*
 * Builds the table of functions through which Lua code reaches the LuaNative helpers. Plain
 * helpers are stored as they are; `rpc`, `now` and `regex_find` are closures that carry their
 * budget, clock or cache as upvalue 1. Each lua_setfield pops the function, which keeps the table
 * at -2 until lua_setglobal takes it off.
 */
#include "lua_natives.h"

#include "lua_helpers.h"

#include <lua.hpp>

#include <new>

void luaOpenNatives(lua_State *state, const LuaNativeOptions &options)
{
    lua_createtable(state, 0, 9);

    lua_pushcfunction(state, LuaNative::readFile);
    lua_setfield(state, -2, "read_file");
    lua_pushcfunction(state, LuaNative::writeFile);
    lua_setfield(state, -2, "write_file");

    lua_pushinteger(state, options.apiBudgetMs);
    lua_pushcclosure(state, LuaNative::rpc, 1);
    lua_setfield(state, -2, "rpc");

    lua_pushcfunction(state, LuaNative::sleepMilliseconds);
    lua_setfield(state, -2, "sleep");

    // QElapsedTimer is two integers, so the userdata needs no finaliser.
    new (lua_newuserdatauv(state, sizeof(QElapsedTimer), 0)) QElapsedTimer(options.clockStarted);
    // Takes the userdata off the stack as upvalue 1, where LuaNative::now looks for its timer.
    lua_pushcclosure(state, LuaNative::now, 1);
    lua_setfield(state, -2, "now");

    lua_pushcfunction(state, LuaNative::base64);
    lua_setfield(state, -2, "base64");
    lua_pushcfunction(state, LuaNative::findText);
    lua_setfield(state, -2, "find");
    lua_pushcfunction(state, LuaNative::stripEscapes);
    lua_setfield(state, -2, "strip");

    LuaNative::pushRegexCache(state);
    lua_pushcclosure(state, LuaNative::regexFind, 1);
    lua_setfield(state, -2, "regex_find");

    lua_setglobal(state, "__corvaso_native");
}

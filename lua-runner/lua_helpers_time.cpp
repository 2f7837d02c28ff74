/*
 * Lets a script pause its thread and read the seconds elapsed on the runner's clock.
 */
#include "lua_helpers.h"

#include <lua.hpp>

#include <QElapsedTimer>

#include <chrono>
#include <cmath>
#include <thread>

int LuaNative::sleepMilliseconds(lua_State *state)
{
    int isNumber = 0;
    const double milliseconds = double(lua_tonumberx(state, 1, &isNumber));
    if (!isNumber || !std::isfinite(milliseconds) || milliseconds < 0 || milliseconds > 2147483647.0)
        return failure(state, QStringLiteral("Sleep requires milliseconds between 0 and 2147483647."));
    // Rounds up, so a wait of 0.2 becomes 1 ms and not none at all.
    std::this_thread::sleep_for(std::chrono::milliseconds(qint64(std::ceil(milliseconds))));
    lua_pushboolean(state, 1);
    return 1;
}

int LuaNative::now(lua_State *state)
{
    // Upvalue 1 is the timer that luaOpenNatives copied into a userdata; 1500000000 ns comes out
    // as 1.5.
    const auto *clockStarted = static_cast<const QElapsedTimer *>(lua_touserdata(state, lua_upvalueindex(1)));
    lua_pushnumber(state, lua_Number(clockStarted->nsecsElapsed()) / 1e9);
    return 1;
}

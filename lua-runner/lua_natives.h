#pragma once

#include <QElapsedTimer>

struct lua_State;

// What the natives take from the program around them.
struct LuaNativeOptions {
    QElapsedTimer clockStarted;  // `now` counts from here
    int apiBudgetMs = 60000;     // time budget of one `rpc` call (replies that wait for the user excepted)
};

// Stores the nine native functions as the global table `__corvaso_native`.
void luaOpenNatives(lua_State *state, const LuaNativeOptions &options);

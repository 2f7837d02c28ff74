#pragma once

#include <QJsonValue>
#include <QString>

struct lua_State;

// Lua values to JSON for API requests (and the file helpers' path check), and API
// replies back to Lua.

// Converts the Lua value at `index`, found at `depth` of the request (the request table is 0).
[[nodiscard]] bool jsonValue(lua_State *state, int index, QJsonValue &out, QString &error, int depth);

// The first argument of a native, at depth 0.
[[nodiscard]] bool jsonValue(lua_State *state, QJsonValue &out, QString &error);

// Pushes one Lua value for `value` at `depth` of the reply (the result is 0). Whole numbers
// become Lua integers. On failure the stack may hold partial values; the caller restores it.
[[nodiscard]] bool pushValue(lua_State *state, const QJsonValue &value, int depth);

#pragma once

#include <QByteArray>

struct lua_State;

// Compiles the Lua modules the program carries into `package.preload` and runs the lazy
// loader. On failure the Lua error text is in `error`.
[[nodiscard]] bool luaInstallModules(lua_State *state, QByteArray &error);

// Loads `text` as a text-only chunk (precompiled chunks are refused); pushes the function.
[[nodiscard]] bool luaLoadText(lua_State *state, const QByteArray &text, const QByteArray &chunkName,
                               QByteArray &error);

/*
 * Runs one script from start to finish and turns the outcome into an exit code: 0 for success, 1
 * for a failure, 2 when no script is named. luaRunnerMain reads the script before it creates the
 * Lua state, then opens the standard libraries, the natives and the carried modules, sets
 * `package.path` and `arg`, and calls runScript. The libraries come first because later steps use
 * the `package` table.
 */
#include "lua_startup.h"

#include "lua_modules.h"
#include "lua_natives.h"
#include "lua_script_file.h"

#include <lua.hpp>

#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

void printLine(FILE *stream, const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void pushBytes(lua_State *state, const QByteArray &bytes)
{
    lua_pushlstring(state, bytes.constData(), size_t(bytes.size()));
}

// The message handler: the error text followed by the stack traceback of the failing code.
int traceback(lua_State *state)
{
    // Error values such as tables are replaced by a fixed message, without a traceback.
    const int type = lua_type(state, 1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
        lua_pushliteral(state, "Lua error (non-text value)");
        return 1;
    }
    // Level 1 leaves this handler itself out of the trace.
    luaL_traceback(state, state, lua_tostring(state, 1), 1);
    return 1;
}

// Modules next to the script come first, so a script's own helpers win over installed ones.
void prefixPackagePath(lua_State *state, const QByteArray &scriptDirectory)
{
    lua_getglobal(state, "package");
    lua_getfield(state, -1, "path");
    // Copied before the pop, since Lua owns the string and vouches for the pointer only while the
    // value is on the stack.
    const QByteArray previous = lua_tostring(state, -1);
    lua_pop(state, 1);
    pushBytes(state, scriptDirectory + "/?.lua;" + scriptDirectory + "/?/init.lua;" + previous);
    lua_setfield(state, -2, "path");
    lua_pop(state, 1);
}

void setArgTable(lua_State *state, const QByteArray &scriptPath, const QList<QByteArray> &scriptArguments)
{
    // Room for the arguments at 1..n, plus one hash slot for index 0, the script path.
    lua_createtable(state, int(scriptArguments.size()), 1);
    pushBytes(state, scriptPath);
    lua_rawseti(state, -2, 0);
    for (qsizetype i = 0; i < scriptArguments.size(); ++i) {
        pushBytes(state, scriptArguments.at(i));
        lua_rawseti(state, -2, lua_Integer(i + 1));
    }
    lua_setglobal(state, "arg");
}

// Compiles and runs the script; on failure `error` holds the text to print.
[[nodiscard]] bool runScript(lua_State *state, const QByteArray &text, const QByteArray &scriptPath,
                             const QList<QByteArray> &scriptArguments, QByteArray &error)
{
    lua_pushcfunction(state, traceback);
    // The handler has to lie below the function and its arguments, because lua_pcall removes those
    // and finds the handler by position.
    const int handler = lua_gettop(state);
    if (!luaLoadText(state, text, '@' + scriptPath, error))
        return false;
    // lua_pcall counts arguments in an int, and pushes do not grow the stack by themselves, so
    // both limits are tested before the loop.
    if (scriptArguments.size() >= INT_MAX || !lua_checkstack(state, int(scriptArguments.size()))) {
        error = QByteArrayLiteral("stack overflow (too many script arguments)");
        return false;
    }
    for (const QByteArray &argument : scriptArguments)
        pushBytes(state, argument);
    if (lua_pcall(state, int(scriptArguments.size()), LUA_MULTRET, handler) == LUA_OK)
        return true;
    size_t size = 0;
    const char *message = lua_tolstring(state, -1, &size);
    error = message ? QByteArray(message, qsizetype(size)) : QByteArrayLiteral("Lua script failed");
    return false;
}

// Lets unique_ptr close the state on each return path of luaRunnerMain.
struct LuaClose {
    void operator()(lua_State *state) const { lua_close(state); }
};

} // namespace

int luaRunnerMain(const QStringList &arguments, const QElapsedTimer &clockStarted)
{
    // Only a lone --version counts; with more arguments it is taken as a script path.
    if (arguments.size() == 1 && arguments.first() == QLatin1String("--version")) {
        printLine(stdout, QByteArrayLiteral("Corvaso Lua " CORVASO_VERSION " (" LUA_RELEASE ")"));
        return 0;
    }
    if (arguments.isEmpty()) {
        printLine(stderr, QByteArrayLiteral("Usage: corvaso-lua script.lua [arguments...]"));
        return 2;
    }

    const QFileInfo script(arguments.first());
    const QByteArray scriptPath = script.absoluteFilePath().toUtf8();
    QByteArray text;
    QString readError;
    if (!luaReadScript(script.absoluteFilePath(), text, readError)) {
        printLine(stderr, readError.toUtf8());
        return 1;
    }
    luaStripScriptHeader(text);

    const std::unique_ptr<lua_State, LuaClose> state(luaL_newstate());
    if (!state) {
        printLine(stderr, QByteArrayLiteral("Could not initialise Lua."));
        return 1;
    }
    luaL_openlibs(state.get());
    luaOpenNatives(state.get(), LuaNativeOptions{clockStarted});

    QByteArray error;
    if (!luaInstallModules(state.get(), error)) {
        printLine(stderr, error);
        return 1;
    }
    prefixPackagePath(state.get(), script.absolutePath().toUtf8());

    QList<QByteArray> scriptArguments;
    // Index 0 is the script itself, so `corvaso-lua a.lua x y` passes x and y, which the script
    // sees both in `arg` and as `...`.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        scriptArguments.append(arguments.at(i).toUtf8());
    setArgTable(state.get(), scriptPath, scriptArguments);

    if (!runScript(state.get(), text, scriptPath, scriptArguments, error)) {
        printLine(stderr, error);
        return 1;
    }
    return 0;
}

/*
 * Carries one API call from a script to the application and back. rpc turns the argument table
 * into JSON, adds the token from the environment, sends it as one line through apiExchange and
 * hands the reply line to replyResults. That function checks the reply's `ok` field and pushes the
 * result as a Lua value.
 */
#include "lua_api_client.h"
#include "lua_helpers.h"
#include "lua_json.h"

#include <lua.hpp>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Turns a reply line into the Lua results of `rpc`.
int replyResults(lua_State *state, const QByteArray &replyLine)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(replyLine, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return LuaNative::failure(state, QStringLiteral("Invalid application API reply."));
    const QJsonObject reply = document.object();
    // Only a JSON true passes. A reply that is not an object reads as an empty one here, so it
    // fails as well.
    if (reply.value(QLatin1String("ok")) != QJsonValue(true)) {
        const QJsonValue message = reply.value(QLatin1String("error"));
        return LuaNative::failure(state, message.isString() ? message.toString()
                                                            : QStringLiteral("Application request failed."));
    }
    const int top = lua_gettop(state);
    if (!pushValue(state, reply.value(QLatin1String("result")), 0)) {
        lua_settop(state, top);
        return LuaNative::failure(state, QStringLiteral("Application reply is nested too deeply for Lua."));
    }
    lua_pushnil(state);
    return 2;
}

} // namespace

int LuaNative::rpc(lua_State *state)
{
    const int budgetMs = int(lua_tointeger(state, lua_upvalueindex(1)));
    QJsonValue converted;
    QString error;
    if (!jsonValue(state, converted, error))
        return failure(state, error);
    // An empty table passes, since it converts to an object; a dense array does not.
    if (!converted.isObject())
        return failure(state, QStringLiteral("API request must be a table with string keys."));

    const QString socketName = qEnvironmentVariable("CORVASO_SOCKET");
    const QString token = qEnvironmentVariable("CORVASO_TOKEN");
    if (socketName.isEmpty() || token.isEmpty())
        return failure(state, QStringLiteral("Run scripts from Corvaso Terminal's Script menu."));

    QJsonObject request = converted.toObject();
    // Inserted after the conversion, so it replaces a `token` field set by the script.
    request.insert(QLatin1String("token"), token);
    // JSON escapes line feeds inside strings, so the one added here is the only one and marks the
    // end of the request.
    const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    if (line.size() > apiRequestLimit)
        return failure(state, QStringLiteral("API request exceeds 4 MB."));

    const QJsonValue op = request.value(QLatin1String("op"));
    const bool asksUser = op.isString() && apiAsksUser(op.toString());

    QByteArray replyLine;
    if (!apiExchange(socketName, line, asksUser, budgetMs, replyLine, error))
        return failure(state, error);
    return replyResults(state, replyLine);
}

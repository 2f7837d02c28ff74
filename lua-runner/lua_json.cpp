/*
 * Converts Lua values to JSON for requests and JSON back to Lua for replies, both by recursion
 * with a depth limit. On the way out, jsonValue handles scalars and passes tables to tableValue,
 * which asks isDenseArray for the shape and calls jsonValue again for the contents. On the way
 * back, pushValue builds nested tables directly on the Lua stack. Failures are return values; the
 * request side also sets `error` and pops what it pushed, while pushValue may leave partial
 * values.
 */
#include "lua_json.h"

#include <lua.hpp>

#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>

#include <cmath>

namespace {

// The request table is at depth 0 and a value at depth 33 is refused whatever its type, so 32
// levels may lie below the top one.
constexpr int requestDepthLimit = 33;
constexpr int replyDepthLimit = 65;
// Slots requested at each level of recursion, enough for a table, a key and a value.
constexpr int stackReserve = 8;

[[nodiscard]] bool decodeUtf8(const char *bytes, size_t size, QString &out)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call. The conversion runs on assignment to `out`, so hasError() has to come after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    out = decoder.decode(QByteArrayView(bytes, qsizetype(size)));
    return !decoder.hasError();
}

// Dense one-based tables become arrays; everything else must have string keys.
[[nodiscard]] bool isDenseArray(lua_State *state, int index)
{
    // `index` must be absolute, because the traversal pushes onto the stack. In a table with holes
    // the raw length can be any border, so it proves nothing until the keys are counted.
    const lua_Unsigned length = lua_rawlen(state, index);
    lua_Unsigned count = 0;
    bool keysInRange = true;
    lua_pushnil(state);
    while (lua_next(state, index) != 0) {
        lua_pop(state, 1);
        ++count;
        if (!lua_isinteger(state, -1)) {
            keysInRange = false;
            continue;
        }
        const lua_Integer key = lua_tointeger(state, -1);
        if (key < 1 || lua_Unsigned(key) > length)
            keysInRange = false;
    }
    // Keys are distinct, so `length` integer keys within 1..length must fill that range. {10, 20,
    // x = 1} has length 2 but count 3 and is no array; an empty table is none either and becomes
    // an object.
    return length >= 1 && count == length && keysInRange;
}

[[nodiscard]] bool tableValue(lua_State *state, int index, QJsonValue &out, QString &error, int depth)
{
    if (isDenseArray(state, index)) {
        QJsonArray array;
        const lua_Unsigned length = lua_rawlen(state, index);
        for (lua_Unsigned i = 1; i <= length; ++i) {
            lua_rawgeti(state, index, lua_Integer(i));
            QJsonValue element;
            const bool converted = jsonValue(state, -1, element, error, depth + 1);
            lua_pop(state, 1);
            if (!converted)
                return false;
            array.append(element);
        }
        out = array;
        return true;
    }
    QJsonObject object;
    lua_pushnil(state);
    while (lua_next(state, index) != 0) {
        QJsonValue key, value;
        // Checked before the conversion, because lua_tolstring on a numeric key would change it in
        // place and confuse lua_next.
        if (lua_type(state, -2) != LUA_TSTRING) {
            lua_pop(state, 2);
            error = QStringLiteral("API tables need string keys or dense one-based array indexes.");
            return false;
        }
        if (!jsonValue(state, -2, key, error, depth + 1) || !jsonValue(state, -1, value, error, depth + 1)) {
            lua_pop(state, 2);
            return false;
        }
        // Only the value goes; lua_next needs the key to find the next entry.
        lua_pop(state, 1);
        object.insert(key.toString(), value);
    }
    out = object;
    return true;
}

} // namespace

bool jsonValue(lua_State *state, int index, QJsonValue &out, QString &error, int depth)
{
    // A relative index such as -1 would point elsewhere once tableValue pushes.
    index = lua_absindex(state, index);
    if (!lua_checkstack(state, stackReserve)) {
        error = QStringLiteral("Could not expand the Lua API stack.");
        return false;
    }
    // A table that contains itself has no bottom, so this limit is also what ends the recursion
    // for it.
    if (depth >= requestDepthLimit) {
        error = QStringLiteral("API tables are nested too deeply or contain a cycle.");
        return false;
    }
    switch (lua_type(state, index)) {
    case LUA_TNIL:
    case LUA_TNONE:
        out = QJsonValue(QJsonValue::Null);
        return true;
    case LUA_TBOOLEAN:
        out = bool(lua_toboolean(state, index));
        return true;
    case LUA_TNUMBER: {
        const double number = double(lua_tonumber(state, index));
        if (!std::isfinite(number)) {
            error = QStringLiteral("API numbers must be finite.");
            return false;
        }
        out = number;
        return true;
    }
    case LUA_TSTRING: {
        size_t size = 0;
        const char *bytes = lua_tolstring(state, index, &size);
        QString text;
        if (!decodeUtf8(bytes, size, text)) {
            error = QStringLiteral("API text must be UTF-8; use Screen:SendBytes for binary data.");
            return false;
        }
        out = text;
        return true;
    }
    case LUA_TTABLE:
        return tableValue(state, index, out, error, depth);
    default:
        error = QStringLiteral("The API accepts strings, numbers, booleans, nil and tables.");
        return false;
    }
}

bool jsonValue(lua_State *state, QJsonValue &out, QString &error)
{
    return jsonValue(state, 1, out, error, 0);
}

bool pushValue(lua_State *state, const QJsonValue &value, int depth)
{
    if (depth >= replyDepthLimit || !lua_checkstack(state, stackReserve))
        return false;
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        lua_pushnil(state);
        return true;
    case QJsonValue::Bool:
        lua_pushboolean(state, value.toBool());
        return true;
    case QJsonValue::Double:
        // Every number is a float, whole or not, so a script sees one type for a field.
        lua_pushnumber(state, lua_Number(value.toDouble()));
        return true;
    case QJsonValue::String: {
        const QByteArray bytes = value.toString().toUtf8();
        lua_pushlstring(state, bytes.constData(), size_t(bytes.size()));
        return true;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        lua_createtable(state, int(qMin<qsizetype>(array.size(), INT_MAX)), 0);
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QJsonValue element = array.at(i);
            // A null leaves its index unset but does not shift the rest: [1,null,3] gives t[1] = 1
            // and t[3] = 3, and `#t` may then be 1 or 3.
            if (element.isNull())
                continue;
            if (!pushValue(state, element, depth + 1))
                return false;
            lua_rawseti(state, -2, lua_Integer(i + 1));
        }
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        lua_createtable(state, 0, int(qMin<qsizetype>(object.size(), INT_MAX)));
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (it.value().isNull())
                continue;
            const QByteArray key = it.key().toUtf8();
            lua_pushlstring(state, key.constData(), size_t(key.size()));
            if (!pushValue(state, it.value(), depth + 1))
                return false;
            lua_rawset(state, -3);
        }
        return true;
    }
    }
    return false;
}

/*
 * Loads a script's bytes whole and trims a file header that Lua's buffer loader would not skip.
 */
#include "lua_script_file.h"

#include <QFile>

bool luaReadScript(const QString &path, QByteArray &text, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    if (file.size() > luaScriptLimit) {
        error = QStringLiteral("Lua script exceeds 16 MB.");
        return false;
    }
    text = file.readAll();
    // readAll() returns what it got even when reading fails, so this check keeps half a script
    // from running.
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return false;
    }
    return true;
}

void luaStripScriptHeader(QByteArray &text)
{
    // The mark goes first, because it would hide a "#!" behind it.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    if (text.startsWith("#!")) {
        const qsizetype lineFeed = text.indexOf('\n');
        text.remove(0, lineFeed < 0 ? text.size() : lineFeed);
    }
}

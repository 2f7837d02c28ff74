/*
 * Decides what a command does without doing it. commandAction maps the type and texts of a command
 * to a CommandAction, and for a connection it goes through opening to connectTarget. That looks
 * for a saved session first and otherwise has connectNewSession read the text into a record made
 * from the defaults. Nothing here changes the settings or starts a program.
 */
#include "app/command_action.h"

#include "app/config.h"
#include "app/connect_uri.h"
#include "app/startup_tabs.h"
#include "terminal/keymap_rule.h"

#include <QJsonArray>
#include <QProcess>

QJsonObject connectSavedMatch(const QJsonArray &sessions, const QString &typed)
{
    const QString text = typed.trimmed();
    for (const QJsonValue &value : sessions) {
        const QJsonObject session = value.toObject();
        const QString name = session.value("name").toString();
        // The comparison is exact, letter case included. A session "db" in the folder "Work"
        // answers to "db" and "Work/db"; one without a folder also answers to "/db".
        if (name == text || session.value("folder").toString() + QLatin1Char('/') + name == text)
            return session;
    }
    return QJsonObject();
}

namespace {

// connectTarget fails without a message only for an empty text, so the error text tells Nothing
// from Refused.
CommandAction opening(const Config &config, const QString &text)
{
    CommandAction action;
    if (!connectTarget(config, text, action.session, action.saved, action.error))
        action.does = action.error.isEmpty() ? CommandAction::Does::Nothing : CommandAction::Does::Refused;
    else
        action.does = CommandAction::Does::Opens;
    return action;
}

QString programLine(const QString &value, const QString &arguments)
{
    return arguments.trimmed().isEmpty() ? value : value + QLatin1Char(' ') + arguments;
}

} // namespace

QString commandDecoded(const QString &text)
{
    return sendStringDecoded(text);
}

QString commandLineSent(const QString &text)
{
    // "ls" becomes "ls" and a carriage return; a text that already ends in either line character
    // is left alone.
    if (text.isEmpty() || text.endsWith(QLatin1Char('\r')) || text.endsWith(QLatin1Char('\n')))
        return text;
    return text + QLatin1Char('\r');
}

bool connectTarget(const Config &config, const QString &typed, QJsonObject &session, bool &saved, QString &error)
{
    const QString text = typed.trimmed();
    // The outputs are cleared first, so that a caller reusing its variables sees nothing of an
    // earlier call.
    session = QJsonObject();
    saved = false;
    error.clear();
    if (text.isEmpty())
        return false;
    if (const QJsonObject match = connectSavedMatch(config.sessions(), text); !match.isEmpty()) {
        // A saved session is returned as stored, without the defaults laid under it; `saved` tells
        // the caller so.
        session = match;
        saved = true;
        return true;
    }
    return connectNewSession(config, text, session, error);
}

bool connectNewSession(const Config &config, const QString &text, QJsonObject &session, QString &error)
{
    // The defaults are completed twice: once to give the text a full record to be read into, and
    // again with what the text has set. `session` is assigned only on success.
    QJsonObject record = config.effective(QJsonObject());
    if (!connectReadText(text.trimmed(), record, error))
        return false;
    session = config.effective(record);
    return true;
}

CommandAction commandAction(const Config &config, const QString &type, const QString &value,
                            const QString &arguments)
{
    using Does = CommandAction::Does;
    CommandAction action;
    // Types are compared with exact letter case, so "send string" falls through and does nothing.
    if (type == QLatin1String("Send String")) {
        action.does = Does::Types;
        action.text = commandDecoded(value);
    } else if (type == QLatin1String("Run Script")) {
        action.does = Does::RunsScript;
        action.program = value;
        // splitCommand honours double quotes: one "two three" gives two arguments. The script path
        // above is taken whole, so spaces in it need no quotes.
        action.arguments = QProcess::splitCommand(arguments);
        action.text = programLine(value, arguments);
    } else if (type == QLatin1String("Launch Application")) {
        // The program line is the value alone; the record's arguments are not used.
        QStringList words = QProcess::splitCommand(value);
        // A blank program line yields no words, and the action stays Nothing.
        if (!words.isEmpty()) {
            action.does = Does::Launches;
            action.program = words.takeFirst();
            action.arguments = words;
            action.text = programLine(value, arguments);
        }
    } else if (type == QLatin1String("Connect Session")) {
        return opening(config, value);
    } else if (type == QLatin1String("Menu")) {
        // Unlike the types, this verb is matched in any letter case.
        if (value.toLower() == QLatin1String("new local shell")) {
            action.does = Does::Opens;
            action.session = localShellRecord(config);
        } else {
            action.does = Does::TabMenu;
        }
    }
    // "Disable" and any other type do nothing.
    return action;
}

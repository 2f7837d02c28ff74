#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

struct Config;

// What a command action (a saved command, a button, a key-map rule) does when it
// runs, decided from the settings as they are at that moment. The code that runs
// it and the gate that judges settings from outside both ask here, so what a
// question shows is what a click does.
struct CommandAction {
    enum class Does {
        Nothing,     // "Disable", an unknown type, an empty connection text or program line
        Types,       // sends `text` to the tab
        RunsScript,  // runs the script `program` in the tab with `arguments`
        Launches,    // starts `program` with `arguments`, detached
        Opens,       // opens and connects `session`
        TabMenu,     // a menu verb of the tab; the menu itself answers an unknown one
        Refused,     // the connection text names nothing that can be opened: `error` says why
    };
    Does does = Does::Nothing;
    // Types: the text as sent, escapes decoded; RunsScript, Launches: the program
    // line as written, its arguments after it.
    QString text;
    QString program;
    QStringList arguments;
    QJsonObject session;  // Opens: completed as its tab opens it
    bool saved = false;   // Opens: a saved session as it is stored
    QString error;
};

CommandAction commandAction(const Config &config, const QString &type, const QString &value,
                            const QString &arguments);

// The four escapes of command texts: \e, \r, \n and \t, decoded as a key-map
// rule's Send String is.
QString commandDecoded(const QString &text);

// What the command window sends for `text`: the text ended with Enter ("\r") unless
// it already ends a line; nothing for none. A Send String double-clicked in the
// Commands tree is sent this way, a button or a key-map rule sends it as it is.
QString commandLineSent(const QString &text);

// What connection text opens: the first saved session named by it (its name, or
// folder, "/" and name; a saved name wins even when it looks like a URI), else the
// default session with the text's host or URI laid over it. False with a message
// naming what is wrong; an empty text opens nothing and says nothing.
// The toolbar's connect field, --connect, commands and key-map rules all open a
// connection text through here.
[[nodiscard]] bool connectTarget(const Config &config, const QString &text, QJsonObject &session, bool &saved,
                                 QString &error);
// The first of `sessions` a connection text names, as connectTarget finds it; empty
// when it names none.
QJsonObject connectSavedMatch(const QJsonArray &sessions, const QString &text);
// The second half of that: the default session with the text's host or URI laid
// over it, for a text that names no saved session.
[[nodiscard]] bool connectNewSession(const Config &config, const QString &text, QJsonObject &session,
                                     QString &error);

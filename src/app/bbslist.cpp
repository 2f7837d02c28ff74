/*
 * Turns the text of a dialing list into session records. parseSyncTermList walks the lines and
 * gathers the keys of one section at a time, and finishSection closes that section when the next
 * heading or the end of the text comes. There the connection type is looked up in a fixed table,
 * and the section becomes either a record built on the BBS template or a warning.
 */
#include "app/bbslist.h"

#include "app/config.h"

#include <QHash>

namespace {

// What a connection type of the list becomes: the protocol name stored in the record and the port
// used when the list gives no valid one.
struct ConnectionType {
    QString protocol;
    int defaultPort;
    bool reversed;  // "rlogin reversed" lists swap user name and password
};

// The keys have to be in lower case, because the type is lowered before the lookup.
const QHash<QString, ConnectionType> &connectionTypes()
{
    // Function-local static: built once, thread-safe, read-only afterwards.
    static const QHash<QString, ConnectionType> table{
        {QStringLiteral("telnet"), {QStringLiteral("Telnet"), 23, false}},
        {QStringLiteral("rlogin"), {QStringLiteral("RLogin"), 513, false}},
        {QStringLiteral("rlogin reversed"), {QStringLiteral("RLogin"), 513, true}},
        {QStringLiteral("raw"), {QStringLiteral("Raw TCP"), 23, false}},
        {QStringLiteral("ssh"), {QStringLiteral("SSH2"), 22, false}},
        {QStringLiteral("ssh (no auth)"), {QStringLiteral("SSH2"), 22, false}},
    };
    return table;
}

// The section being gathered, with its keys in lower case. An empty name means that no heading has
// been read yet.
struct Section {
    QString name;
    QHash<QString, QString> keys;
};

// Takes a decimal port from 1 to 65535; an empty text, "0", "70000" or "23x" gives the fallback.
int portOf(const QString &text, int fallback)
{
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 ? port : fallback;
}

void finishSection(const Section &section, QList<QJsonObject> &records, QStringList *warnings)
{
    // The first heading of a list closes a section that never began, and that call ends here
    // without a warning.
    if (section.name.isEmpty())
        return;
    // Only a missing key reads as Telnet. A type that is present but empty is not in the table, so
    // its section is skipped with a warning.
    const QString type = section.keys.value(QStringLiteral("connectiontype"), QStringLiteral("Telnet")).trimmed();
    const auto found = connectionTypes().constFind(type.toLower());
    if (found == connectionTypes().cend()) {
        if (warnings)
            warnings->append(section.name + QStringLiteral(": ") + type
                             + QStringLiteral(" connections are not supported; skipped."));
        return;
    }
    const QString address = section.keys.value(QStringLiteral("address"));
    // A leading hyphen could be taken for an option by a program that gets the address as an
    // argument.
    if (address.isEmpty() || address.startsWith(QLatin1Char('-'))) {
        if (warnings)
            warnings->append(section.name + QStringLiteral(": no usable address; skipped."));
        return;
    }

    QString username = section.keys.value(QStringLiteral("username"));
    QString password = section.keys.value(QStringLiteral("password"));
    if (found->reversed)
        std::swap(username, password);

    // A board of the list: a session record to be, with the list's password beside it.
    QJsonObject board = bbsTemplate();
    board.insert("name", section.name.trimmed());
    board.insert("protocol", found->protocol);
    board.insert("host", address);
    board.insert("port", portOf(section.keys.value(QStringLiteral("port")), found->defaultPort));
    board.insert("username", username);
    if (!password.isEmpty())
        board.insert("password", password);
    if (found->protocol == QLatin1String("SSH2")) {
        // These have to follow bbsTemplate(), so that they win over whatever the template holds
        // for the two keys.
        board.insert("terminal", "xterm-256color");
        board.insert("bbsKeys", false);
    }
    const QString comment = section.keys.value(QStringLiteral("comment"));
    if (!comment.isEmpty())
        board.insert("description", comment);
    records.append(board);
}

bool isReadKey(const QString &key)
{
    static const QStringList known{"connectiontype", "address", "port", "username", "password", "comment"};
    return known.contains(key);
}

} // namespace

QList<QJsonObject> parseSyncTermList(const QByteArray &bytes, QStringList *warnings)
{
    QList<QJsonObject> records;
    Section section;
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (const QString &rawLine : lines) {
        // Trimming also takes off the carriage return of a CRLF list.
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            finishSection(section, records, warnings);
            section = Section{line.mid(1, line.size() - 2), {}};
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Drops lines without "=", lines with nothing before it, and keys that come before the
        // first heading. The first "=" divides the line, so "password=a=b" gives the value "a=b".
        if (equals <= 0 || section.name.isEmpty())
            continue;
        const QString key = line.left(equals).trimmed().toLower();
        // When a section repeats a key, the later line wins.
        if (isReadKey(key))
            section.keys.insert(key, line.mid(equals + 1).trimmed());
    }
    // No heading follows the last section, so it is closed here.
    finishSection(section, records, warnings);
    return records;
}

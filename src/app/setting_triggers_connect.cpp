#include "app/setting_triggers_connect.h"

#include "app/board_session.h"
#include "app/command_action.h"
#include "app/config.h"
#include "app/fields.h"
#include "app/protocols.h"
#include "app/session_credentials.h"
#include "app/startup_tabs.h"

#include <QStringList>

#include <algorithm>

namespace {

// Stands for whichever host the user types or dials: one no document can name.
const QString anyHost = QStringLiteral("…");

// What of a session can act under `protocol`: the fields that do more than look,
// and the credential it logs in with. Two protocols alike in this do alike with
// the same defaults, so one of them stands for both.
QString actingSignature(const QList<Field> &fields, const QString &protocol)
{
    const unsigned inside = Effect::Inert | Effect::ThisComputer | Effect::State;
    QStringList acting{credentialSetting(protocol)};
    for (const Field &field : fields) {
        if (field.key != QLatin1String("protocol") && fieldActsOn(field, protocol) && (field.effects & ~inside))
            acting << field.key;
    }
    return acting.join(QLatin1Char(' '));
}

// A field that acts under every protocol acts alike for each of these and for the
// defaults themselves, which are judged as they are; judged here, each would be
// said once more for every protocol. Only what a protocol adds of its own stays.
QJsonObject ownToItsProtocol(QJsonObject session)
{
    static const QList<Field> everywhere = [] {
        const QStringList protocols = protocolNames();
        QList<Field> fields;
        for (const Field &field : sessionRecordFields()) {
            if (field.key == QLatin1String("protocol") || field.key == QLatin1String("host")
                || field.key == QLatin1String("port"))
                continue;
            if (std::all_of(protocols.begin(), protocols.end(),
                            [&field](const QString &protocol) { return fieldActsOn(field, protocol); }))
                fields << field;
        }
        return fields;
    }();
    for (const Field &field : everywhere)
        session.insert(field.key, field.defaultValue);
    return session;
}

} // namespace

QList<ConnectTrigger> connectTriggers(const Config &config)
{
    // Protocols alike in what can act, in the form's order, the first one standing for all.
    static const QList<QStringList> alike = [] {
        const QList<Field> fields = sessionRecordFields();
        QList<QStringList> groups;
        QStringList signatures;
        for (const QString &protocol : protocolNames()) {
            const QString signature = actingSignature(fields, protocol);
            const qsizetype at = signatures.indexOf(signature);
            if (at < 0) {
                signatures << signature;
                groups << QStringList{protocol};
            } else {
                groups[at] << protocol;
            }
        }
        return groups;
    }();
    QList<ConnectTrigger> triggers;
    const QString localShell = localShellRecord().value("protocol").toString();
    for (const QStringList &protocols : alike) {
        const QString &protocol = protocols.first();
        // The local shell that every menu opens is judged as that one session.
        if (protocols.contains(localShell))
            continue;
        QStringList typedAs;
        for (const QString &each : protocols) {
            if (const QString scheme = protocolScheme(each); !scheme.isEmpty())
                typedAs << scheme + QStringLiteral("://") + anyHost;
        }
        const QString names = protocols.join(QStringLiteral(" or "));
        if (typedAs.isEmpty()) {
            // No URI names it: only the Quick Connect form opens it, from the defaults.
            QJsonObject quick = config.effective(QJsonObject());
            quick.insert("protocol", protocol);
            triggers << ConnectTrigger{QStringLiteral("quick/") + protocol,
                                       QStringLiteral("Quick Connect over ") + names, ownToItsProtocol(quick)};
            continue;
        }
        QJsonObject typed;
        QString error;
        if (!connectNewSession(config, protocolScheme(protocol) + QStringLiteral("://host.invalid"), typed, error))
            continue;
        typed.insert("host", anyHost);
        triggers << ConnectTrigger{QStringLiteral("typed/") + protocol,
                                   QStringLiteral("Connections typed as ") + typedAs.join(QStringLiteral(" or ")),
                                   ownToItsProtocol(typed)};
        const QJsonObject board{{"protocol", protocol}, {"host", anyHost}, {"port", typed.value("port")}};
        triggers << ConnectTrigger{QStringLiteral("board/") + protocol,
                                   QStringLiteral("BBS directory boards over ") + names,
                                   ownToItsProtocol(config.effective(boardSession(board)))};
    }
    return triggers;
}

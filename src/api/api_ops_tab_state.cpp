/*
 * Reports a tab's state and changes its input, label and profile values while it is open. caption
 * and configSet note the changed key with apiNoteTabEdit and then change the page; nothing is
 * stored at that point, and "profile.save" later carries the noted edits to the saved session. The
 * send requests and "info" share one test for whether a connection is under way.
 */
#include "api/api_ops.h"

#include "api/api_fields.h"
#include "app/field_values.h"
#include "session/session.h"
#include "session/transport.h"
#include "sessions/validation.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include <QProcess>

namespace {

// Wider than apiConnected: also true while the page is connecting, or while its transport runs but
// is not ready.
bool sending(const SessionPage &page)
{
    return page.connecting || (page.transport && page.transport->running);
}

QJsonObject info(MainWindow &, SessionPage &page, const QJsonObject &)
{
    const Terminal &terminal = *page.terminal;
    // The cursor is counted from 1, as "screen.region" expects, so a script can use row and column
    // there directly. "streamEnd" is sent as a double, which is exact for whole numbers up to 2 to
    // the power of 53.
    return QJsonObject{
        {"id", page.tabId},
        {"caption", titleFor(&page)},
        {"rows", terminal.rows()},
        {"columns", terminal.columns()},
        {"row", terminal.cursorRow() + 1},
        {"column", terminal.cursorColumn() + 1},
        {"connected", apiConnected(page)},
        {"active", sending(page)},
        {"status", terminal.locked() ? QStringLiteral("Locked") : page.statusText},
        {"scriptRunning", page.scriptProcess != nullptr},
        {"scriptExitCode", QJsonValue::fromVariant(page.property("scriptExitCode"))},
        {"locked", terminal.locked()},
        {"streamEnd", double(page.streamEnd())},
        {"profileId", page.profile.value("id")},
        {"logging", page.logFile.isOpen()},
    };
}

QJsonObject send(MainWindow &, SessionPage &page, const QJsonObject &request)
{
    page.send(apiText(request, QStringLiteral("text")).toUtf8(), false);
    // Tells whether a connection was under way after the call; it does not confirm that the text
    // arrived.
    return QJsonObject{{"sent", sending(page)}};
}

QJsonObject sendBytes(MainWindow &, SessionPage &page, const QJsonObject &request)
{
    // Lenient on purpose: characters outside the Base64 alphabet are skipped.
    page.sendBytes(QByteArray::fromBase64(apiText(request, QStringLiteral("base64")).toLatin1()));
    return QJsonObject{{"sent", sending(page)}};
}

QJsonObject caption(MainWindow &window, SessionPage &page, const QJsonObject &request)
{
    // Noted while the page still holds the old label, in the same order as configSet. The profile
    // key is "label", although the request carries the text as "value".
    apiNoteTabEdit(page, QStringLiteral("label"));
    page.setLabel(request.value("value").toString());
    window.updateSessions();
    return QJsonObject{{"caption", titleFor(&page)}};
}

QJsonObject configGet(MainWindow &, SessionPage &page, const QJsonObject &request)
{
    // Read through the modifying access: a missing member is added as null.
    const QJsonValue value = page.profile[apiText(request, QStringLiteral("key"))];
    return QJsonObject{{"value", value}};
}

QJsonObject configSet(MainWindow &, SessionPage &page, const QJsonObject &request)
{
    // Changes go into a copy, so a refused value leaves the page as it was.
    QJsonObject copy = page.profile;
    const QString key = apiText(request, QStringLiteral("key"));
    // Presence decides, not content: "value": null stores a null, while a request without "value"
    // removes the key.
    if (request.contains(QLatin1String("value")))
        copy.insert(key, request.value("value"));
    else
        copy.remove(key);
    // A removal has no value to check here, but the profile without the key must still pass
    // validateSession below.
    if (request.contains(QLatin1String("value"))) {
        const QStringList refused = disallowedValues(QStringLiteral("session"), QJsonObject{{key, copy.value(key)}});
        if (!refused.isEmpty())
            return apiError(refused.join(QLatin1Char('\n')));
    }
    QString error;
    if (!validateSession(copy, error))
        return apiError(error);
    // Reached after both checks, so a refused edit is not noted and cannot end up in the saved
    // session.
    apiNoteTabEdit(page, key);
    page.apply(copy);
    return QJsonObject{{"updated", true}};
}

} // namespace

void apiAddTabStateOps(ApiTabOps &ops)
{
    ops.insert(QStringLiteral("info"), info);
    ops.insert(QStringLiteral("send"), send);
    ops.insert(QStringLiteral("send.bytes"), sendBytes);
    ops.insert(QStringLiteral("caption"), caption);
    ops.insert(QStringLiteral("config.get"), configGet);
    ops.insert(QStringLiteral("config.set"), configSet);
}

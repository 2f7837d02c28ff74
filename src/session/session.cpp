#include "session/session.h"

#include "app/config.h"

SessionPage::SessionPage(const QJsonObject &session, QWidget *parent)
    : QWidget(parent), profile(session), tabId(newId())
{
}

bool SessionPage::runScript(const QString &, const QStringList &, const QProcessEnvironment &)
{
    if (onMessage)
        onMessage(QStringLiteral("Scripts are not available yet."));
    return false;
}

void SessionPage::disconnectSession()
{
}

bool SessionPage::saveRecord(const QString &)
{
    return false;
}

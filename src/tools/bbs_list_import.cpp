#include "tools/bbs_list_import.h"

#include "app/board_session.h"
#include "app/config.h"
#include "app/config_import.h"
#include "app/setting_holds.h"
#include "app/vault.h"

#include <QFile>
#include <QJsonArray>

namespace {

bool nameTaken(const Config &config, const QString &name, const QString &folder)
{
    for (const QJsonValue &value : config.sessions()) {
        const QJsonObject session = value.toObject();
        if (session.value("name").toString() == name && session.value("folder").toString() == folder)
            return true;
    }
    return false;
}

QString freeName(const Config &config, const QString &base, const QString &folder)
{
    QString candidate = base;
    for (int n = 2; nameTaken(config, candidate, folder); ++n)
        candidate = base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
    return candidate;
}

// The credential is kept only once its secret is in the vault.
void storePassword(Config &config, QJsonObject &session, QString &password, QStringList &problems)
{
    const QString name = session.value("name").toString();
    QJsonObject credential{{"id", newId()},
                           {"name", QStringLiteral("BBS: ") + name},
                           {"username", session.value("username").toVariant().toString()}};
    QString error;
    const bool stored = vaultStoreAnswering(credential.value("id").toString(), password, error);
    password.fill(QChar(0));
    if (!stored) {
        problems << name + QStringLiteral(": password not stored (") + error + QLatin1Char(')');
        return;
    }
    credential.insert("hasSecret", true);
    config.putCredential(credential);
    if (session.value("protocol").toString() == QLatin1String("RLogin"))
        session.insert("rloginCredential", credential.value("id"));
}

} // namespace

bool bbsListRead(const QString &path, QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > bbsListLimit)
        return false;
    // Read one byte past the limit, so a file that grows meanwhile is still refused.
    bytes = file.read(bbsListLimit + 1);
    return bytes.size() <= bbsListLimit && file.error() == QFileDevice::NoError;
}

namespace {

// The list's own keys of a session, as the settings tables declare them.
QJsonObject declaredSession(const QJsonObject &session, QStringList &problems)
{
    QStringList leftOut;
    const QJsonObject document = declaredOnly(QJsonObject{{"sessions", QJsonArray{session}}}, &leftOut);
    if (!leftOut.isEmpty())
        problems << session.value("name").toString() + QStringLiteral(": left out ") + leftOut.join(", ");
    return document.value("sessions").toArray().at(0).toObject();
}

} // namespace

int bbsListSave(Config &config, const QList<QJsonObject> &entries, const QString &folder, bool passwords,
                QStringList &problems, const std::function<bool(const QStringList &held)> &trust)
{
    // The sessions are made on a copy and judged whole, as every other way in is.
    Config staged = config;
    struct Saved {
        QJsonObject session;
        QString password;
    };
    QList<Saved> saved;
    for (const QJsonObject &entry : entries) {
        // A board of an outside list gets the BBS preset and the list's own keys;
        // the default session completes it when it connects, but gives it no secret.
        QJsonObject listed = entry;
        QString password = listed.take("password").toVariant().toString();
        QJsonObject session = outsideSession(listed);
        session = declaredSession(session, problems);
        session.insert("id", newId());
        session.insert("folder", folder);
        const QString name = freeName(staged, session.value("name").toString(), folder);
        session.insert("name", name);
        if (staged.putSession(session))
            saved.append({session, password});
        else
            problems << name + QStringLiteral(": ") + staged.error;
        password.fill(QChar(0));
    }
    // The passwords the user chose to import are the list's own, for its own
    // hosts: they are not judged, everything the list itself brings is.
    const ImportItems held = settingsGate(config.root, staged.root).all();
    if (!held.isEmpty() && !(trust && trust(importLines(held)))) {
        for (Saved &each : saved)
            each.password.fill(QChar(0));
        return 0;
    }
    for (Saved &each : saved) {
        if (passwords && !each.password.isEmpty()) {
            storePassword(staged, each.session, each.password, problems);
            (void)staged.putSession(each.session);
        }
        each.password.fill(QChar(0));
    }
    config.root = staged.root;
    return int(saved.size());
}

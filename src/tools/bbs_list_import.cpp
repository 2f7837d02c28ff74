#include "tools/bbs_list_import.h"

#include "app/config.h"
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

int bbsListSave(Config &config, const QList<QJsonObject> &entries, const QString &folder, bool passwords,
                QStringList &problems)
{
    int saved = 0;
    for (const QJsonObject &entry : entries) {
        QJsonObject session = config.effective(entry);
        QString password = session.take("password").toVariant().toString();
        session.insert("id", newId());
        session.insert("folder", folder);
        const QString name = freeName(config, session.value("name").toString(), folder);
        session.insert("name", name);
        if (passwords && !password.isEmpty())
            storePassword(config, session, password, problems);
        if (config.putSession(session))
            ++saved;
        else
            problems << name + QStringLiteral(": ") + config.error;
    }
    return saved;
}

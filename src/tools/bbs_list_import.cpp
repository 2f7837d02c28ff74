#include "tools/bbs_list_import.h"

#include "app/board_session.h"
#include "app/config.h"
#include "app/config_import.h"
#include "app/field_values.h"
#include "app/json_text.h"
#include "app/setting_holds.h"
#include "app/vault.h"

#include <QFile>
#include <QObject>
#include <QJsonArray>

#include <memory>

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

// The credential is kept only once its secret is in the vault, and only for a
// session still there: one removed while the vault answered stays removed.
void keepCredential(Config &config, const BbsListBoard &board, const QString &credentialId, const QString &error,
                    QObject *context, QStringList &problems)
{
    QJsonObject session = config.session(board.sessionId);
    if (!error.isEmpty()) {
        problems << board.name + QStringLiteral(": password not stored (") + error + QLatin1Char(')');
        return;
    }
    if (session.isEmpty()) {
        problems << board.name + QStringLiteral(": the session was removed meanwhile; its password was not kept.");
        vaultRemoveAsync(credentialId, context, [](const QString &) {});
        return;
    }
    const QString name = session.value("name").toString();
    config.putCredential(QJsonObject{{"id", credentialId},
                                     {"name", QStringLiteral("BBS: ") + name},
                                     {"username", session.value("username").toVariant().toString()},
                                     {"hasSecret", true}});
    if (session.value("protocol").toString() == QLatin1String("RLogin")) {
        session.insert("rloginCredential", credentialId);
        if (!config.putSession(session))
            problems << name + QStringLiteral(": ") + config.error;
    }
}

struct PasswordRun {
    QList<BbsListBoard> boards;
    QStringList problems;
    std::function<void(const QStringList &)> done;
};

void storeNext(Config &config, const std::shared_ptr<PasswordRun> &run, QObject *context)
{
    while (!run->boards.isEmpty() && run->boards.first().password.isEmpty())
        run->boards.removeFirst();
    if (run->boards.isEmpty())
        return run->done(run->problems);
    BbsListBoard board = run->boards.takeFirst();
    const QString credentialId = newId();
    vaultStoreAsync(credentialId, board.password, context,
                    [&config, run, context, board = BbsListBoard{board.sessionId, board.name, {}},
                     credentialId](const QString &error) {
                        keepCredential(config, board, credentialId, error, context, run->problems);
                        storeNext(config, run, context);
                    });
    board.password.fill(QChar(0));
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

BbsListStaged bbsListStage(const Config &config, const QList<QJsonObject> &entries, const QString &folder,
                           bool passwords)
{
    // The sessions are made on a copy and judged whole, as every other way in is.
    BbsListStaged staged{config, {}, {}, {}};
    for (const QJsonObject &entry : entries) {
        // A board of an outside list gets the BBS preset and the list's own keys;
        // the default session completes it when it connects, but gives it no secret.
        QJsonObject listed = entry;
        QString password = listed.take("password").toVariant().toString();
        QJsonObject session = outsideSession(listed);
        session = declaredSession(session, staged.problems);
        if (const QStringList refused = disallowedValues(QStringLiteral("session"), session, jsonText(session.value("name")));
            !refused.isEmpty()) {
            staged.problems << refused;
            password.fill(QChar(0));
            continue;
        }
        session.insert("id", newId());
        session.insert("folder", folder);
        const QString name = freeName(staged.config, session.value("name").toString(), folder);
        session.insert("name", name);
        if (staged.config.putSession(session))
            staged.boards.append({session.value("id").toString(), name, passwords ? password : QString()});
        else
            staged.problems << name + QStringLiteral(": ") + staged.config.error;
        password.fill(QChar(0));
    }
    // The passwords the user chose to import are the list's own, for its own
    // hosts: they are not judged, everything the list itself brings is.
    staged.held = importLines(settingsGate(config.root, staged.config.root).all());
    return staged;
}

void bbsListStorePasswords(Config &config, QList<BbsListBoard> boards, QObject *context,
                           std::function<void(const QStringList &problems)> done)
{
    auto run = std::make_shared<PasswordRun>(PasswordRun{std::move(boards), {}, std::move(done)});
    storeNext(config, run, context);
}

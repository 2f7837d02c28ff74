#include "session/session.h"

#include "terminal/terminal.h"

#include <QCryptographicHash>
#include <QUuid>

namespace {

QByteArray lockDigest(const QByteArray &salt, const QString &password)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(salt);
    hash.addData(password.toUtf8());
    return hash.result();
}

} // namespace

// Only a digest under a fresh salt is kept, and only in memory: two tabs locked
// with one password hold different digests, and nothing reaches the settings.
void SessionPage::lock(QString password)
{
    lockSalt = QUuid::createUuid().toByteArray(QUuid::WithBraces);
    lockHash = lockDigest(lockSalt, password);
    terminal->setLocked(true);
    update();  // a remote desktop view in the tab paints the lock too
    if (onChanged)
        onChanged();
}

bool SessionPage::unlock(const QString &password)
{
    // Unlocked, the digest is empty and no computed one can equal it.
    if (lockDigest(lockSalt, password) != lockHash)
        return false;
    terminal->setLocked(false);
    update();
    lockHash.clear();
    lockSalt.clear();
    if (onChanged)
        onChanged();
    return true;
}

bool SessionPage::isLocked() const
{
    return terminal->locked();
}

/*
 * Finds public keys, validates them and builds the shell script that adds one to authorized_keys.
 * Text from the key file and the session settings ends up inside quotes in that script, so
 * parsePublicKey and copyKeyFolder must have accepted the key and the folder before copyKeyScript
 * gets them.
 */
#include "sshtools/public_key.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

const QStringList &keyTypes()
{
    static const QStringList types{QStringLiteral("ssh-ed25519"),
                                   QStringLiteral("ssh-rsa"),
                                   QStringLiteral("ecdsa-sha2-nistp256"),
                                   QStringLiteral("ecdsa-sha2-nistp384"),
                                   QStringLiteral("ecdsa-sha2-nistp521"),
                                   QStringLiteral("sk-ssh-ed25519@openssh.com"),
                                   QStringLiteral("sk-ecdsa-sha2-nistp256@openssh.com"),
                                   QStringLiteral("ssh-dss")};
    return types;
}

// With the home folder /home/ann, "~/.ssh/id.pub" becomes "/home/ann/.ssh/id.pub". A form such as
// "~bob/id.pub" is left as it is, and an empty path stays empty, which callers test for.
QString expandPath(const QString &path)
{
    QString expanded = QDir::fromNativeSeparators(path.trimmed());
    if (expanded == u"~" || expanded.startsWith(QStringLiteral("~/")))
        expanded = QDir::homePath() + expanded.mid(1);
    return expanded;
}

// The session's own key comes first, so a combo box filled from this list preselects it; the rest
// follow by name.
QStringList findPublicKeys(const QJsonObject &session)
{
    QStringList keys;
    const QString keyFile = session.value(QStringLiteral("keyFile")).toString().trimmed();
    if (!keyFile.isEmpty() && QFileInfo(expandPath(keyFile) + QStringLiteral(".pub")).isFile())
        keys.append(QDir::toNativeSeparators(expandPath(keyFile) + QStringLiteral(".pub")));
    const QDir ssh(QDir::home().filePath(QStringLiteral(".ssh")));
    for (const QString &name : ssh.entryList({QStringLiteral("*.pub")}, QDir::Files, QDir::Name)) {
        const QString path = QDir::toNativeSeparators(ssh.filePath(name));
        // Certificates are left out because parsePublicKey refuses them. Both paths use native
        // separators, so the session's key is recognised and not listed twice.
        if (!name.endsWith(QStringLiteral("-cert.pub")) && !keys.contains(path))
            keys.append(path);
    }
    return keys;
}

// Takes the first line that is neither blank nor a # comment and ignores later ones. The key is
// written only on success, and error on each failure.
bool parsePublicKey(const QString &text, PublicKeyLine &key, QString &error)
{
    if (text.contains(QStringLiteral("PRIVATE KEY"))) {
        error = QStringLiteral("This is a private key. Choose the public key (the .pub file).");
        return false;
    }
    QString keyLine;
    for (const QString &line : text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(u'#')) {
            keyLine = trimmed;
            break;
        }
    }
    if (keyLine.isEmpty()) {
        error = QStringLiteral("The file has no public key in it.");
        return false;
    }
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // "ssh-rsa AAAA... ann home" gives the type, the data and the comment "ann home". A missing
    // field reads as empty, so a lone type fails the data test below.
    const QStringList fields = keyLine.split(space, Qt::SkipEmptyParts);
    const QString type = fields.value(0);
    const QString data = fields.value(1);
    const QString comment = fields.mid(2).join(u' ');
    if (type.endsWith(QStringLiteral("-cert-v01@openssh.com"))) {
        error = QStringLiteral("This is a certificate, not a public key. Certificates are trusted through the "
                               "server's TrustedUserCAKeys, not authorized_keys.");
        return false;
    }
    if (!keyTypes().contains(type)) {
        error = QStringLiteral("Not an OpenSSH public key (it starts with \"") + type.left(30)
            + QStringLiteral("\"). Choose a .pub file.");
        return false;
    }
    // Checks only the alphabet and a length of at least 16; the data is not decoded.
    static const QRegularExpression base64(QStringLiteral("^[A-Za-z0-9+/=]{16,}$"));
    if (!base64.match(data).hasMatch()) {
        error = QStringLiteral("The key data is not valid.");
        return false;
    }
    // The comment goes between single quotes in the script, where a quote would end the string
    // early.
    bool unsafe = comment.contains(u'\\') || comment.contains(u'\'');
    for (const QChar c : comment)
        unsafe = unsafe || c.category() == QChar::Other_Control;
    if (unsafe) {
        error = QStringLiteral("The key's comment has characters that cannot be copied safely (quotes, backslashes "
                               "or control characters). Edit the comment in the .pub file.");
        return false;
    }
    key = {type + u' ' + data + (comment.isEmpty() ? QString() : u' ' + comment), type, data, comment};
    return true;
}

QString copyKeyFolder(const QJsonObject &session, QString &error)
{
    const QString folder = session.value(QStringLiteral("copyKeyDirectory")).toString(QStringLiteral("$HOME/.ssh"));
    // The folder goes between double quotes in the script, so the pattern shuts out quotes,
    // backticks and any $ except a leading $HOME/. "~/keys" passes and becomes "$HOME/keys";
    // "$USER/keys" is refused. A bare "$HOME" or "~" does not fit the pattern and is handled on
    // its own.
    static const QRegularExpression safe(QStringLiteral("^(\\$HOME/|~/)?[A-Za-z0-9._/+-]+$"));
    if (folder == u"$HOME" || folder == u"~")
        return QStringLiteral("$HOME");
    if (!safe.match(folder).hasMatch()) {
        error = QStringLiteral("The key folder \"") + folder
            + QStringLiteral("\" cannot be used: it may hold only letters, digits, \".\", \"_\", \"-\", \"+\" and "
                             "\"/\", after an optional \"$HOME/\" or \"~/\".");
        return QString();
    }
    // Inside the script's double quotes a tilde stays literal; $HOME expands.
    return folder.startsWith(QStringLiteral("~/")) ? QStringLiteral("$HOME") + folder.mid(1) : folder;
}

QString copyKeyScript(const PublicKeyLine &key, const QString &folder)
{
    // The misspelt name is looked for before touch, which would create the right file and hide the
    // case. grep searches for the key data alone, so the same key under another comment counts as
    // present. Command substitution strips a trailing newline, so a non-empty tail means the last
    // line is unfinished, and echo ends it before the new key is appended. The worker looks for
    // the CORVASO- words in the output.
    static const QString script = QStringLiteral(
        "umask 077\n"
        "d=\"%1\"\n"
        "f=\"$d/authorized_keys\"\n"
        "mkdir -p \"$d\" || exit 3\n"
        "chmod 700 \"$d\" || exit 3\n"
        "if [ -e \"$d/authorised_keys\" ] && [ ! -e \"$f\" ]; then echo CORVASO-MISSPELT; fi\n"
        "touch \"$f\" || exit 3\n"
        "chmod 600 \"$f\" || exit 3\n"
        "if grep -q -F '%2' \"$f\"; then\n"
        "  echo CORVASO-PRESENT\n"
        "else\n"
        "  if [ -s \"$f\" ] && [ -n \"$(tail -c 1 \"$f\")\" ]; then echo >> \"$f\"; fi\n"
        "  printf '%s\\n' '%3' >> \"$f\" || exit 3\n"
        "  echo CORVASO-ADDED\n"
        "fi\n");
    // One arg call with three values replaces the markers in a single pass, so a "%1" inside a
    // key's comment is copied as it stands.
    return script.arg(folder, key.data, key.line);
}

#include "session/session.h"

#include <QFile>

void SessionPage::sendFile(const QString &path, bool asText)
{
    const auto report = [this](const QString &text) {
        if (onMessage)
            onMessage(text);
    };
    if (profile.value("protocol").toString() == QLatin1String("RDP")) {
        report(QStringLiteral("Sending a file is not available on RDP tabs."));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        report(file.errorString());
        return;
    }
    // Read one byte past the cap rather than trusting the size, so a pipe or a
    // growing file cannot slip past it.
    const QByteArray bytes = file.size() > sendFileLimit ? QByteArray() : file.read(sendFileLimit + 1);
    if (file.size() > sendFileLimit || bytes.size() > sendFileLimit) {
        report(QStringLiteral("Terminal file sends are limited to 8 MB. Use SFTP for larger files."));
        return;
    }
    if (asText)
        paste(QString::fromUtf8(bytes), false);  // paste turns CR LF and LF into CR
    else
        transmit(bytes, false);
}

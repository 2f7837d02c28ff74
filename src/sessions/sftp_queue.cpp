/*
 * Turns paths into one text of sftp put commands, or names the first path that has to be refused.
 * The lines gather in a local string, so a refusal leaves the caller's queue untouched.
 */
#include "sessions/sftp_queue.h"

#include <QChar>

bool sftpPutQueue(const QStringList &paths, QString &queue, QString &error)
{
    QString lines;
    for (const QString &path : paths) {
        QString quoted;
        quoted.reserve(path.size() + 8);
        bool control = false;
        for (const QChar ch : path) {
            if (ch.category() == QChar::Other_Control)
                control = true;
            else if (ch == QLatin1Char('\\') || ch == QLatin1Char('"'))
                quoted += QLatin1Char('\\');
            quoted += ch;
        }
        if (control) {
            // Control characters are shown as "?" so the message itself stays on one line.
            QString shown = path;
            for (QChar &ch : shown) {
                if (ch.category() == QChar::Other_Control)
                    ch = QLatin1Char('?');
            }
            error = QStringLiteral("Cannot upload \"%1\": the sftp client cannot take file names that hold line "
                                   "breaks or other control characters. Rename the file and try again.")
                        .arg(shown);
            return false;
        }
        // A file named a"b gives put "a\"b" and a carriage return.
        lines += QStringLiteral("put \"") + quoted + QStringLiteral("\"\r");
    }
    queue = lines;
    return true;
}

#include "window/window.h"

#include "app/connect_uri.h"

#include <QMessageBox>

namespace {

// The first saved session named `text`, or whose folder, "/" and name make `text`.
QJsonObject connectSavedMatch(const QJsonArray &sessions, const QString &text)
{
    for (const QJsonValue &value : sessions) {
        const QJsonObject session = value.toObject();
        const QString name = session.value("name").toString();
        if (name == text || session.value("folder").toString() + QLatin1Char('/') + name == text)
            return session;
    }
    return QJsonObject();
}

} // namespace

void MainWindow::connectText(const QString &typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return;

    // A saved name wins over URI parsing, even a name that looks like a URI.
    if (const QJsonObject saved = connectSavedMatch(config.sessions(), text); !saved.isEmpty()) {
        open(saved, true, nullptr);
        return;
    }

    QJsonObject record = config.effective(QJsonObject());
    QString error;
    if (!connectReadText(text, record, error)) {
        QMessageBox::warning(this, QStringLiteral("Connect"), error);
        return;
    }
    open(record, true, nullptr);
}

#pragma once
// Shared by the tree editing tests: saved records, an answerer for the modal
// dialogs the tree operations ask, and jq over the saved settings file.
#include "window/window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>

inline QJsonObject treeSession(const QString &id, const QString &name, const QString &folder = QString())
{
    return QJsonObject{{"id", id}, {"name", name}, {"folder", folder}, {"protocol", "SSH2"}, {"host", "h" + id}};
}

// Puts the sessions and folders into the window's settings and shows them.
inline void fillTree(MainWindow &window, const QJsonArray &sessions, const QJsonArray &folders = {})
{
    window.config.root.insert("sessions", sessions);
    if (!folders.isEmpty())
        window.config.root.insert("folders", folders);
    window.refreshTree();
}

// Answers every text input and message box that turns modal while it lives,
// and records what each showed as "title|label|initial text" or "title|text".
struct ModalAnswers {
    QString text;
    bool cancel = false;
    QMessageBox::StandardButton button = QMessageBox::Ok;
    QStringList seen;
    QTimer poller;

    ModalAnswers()
    {
        poller.setInterval(5);
        QObject::connect(&poller, &QTimer::timeout, &poller, [this] { answer(); });
        poller.start();
    }

    void answer()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *input = qobject_cast<QInputDialog *>(modal); input && input->isVisible()) {
            seen << input->windowTitle() + '|' + input->labelText() + '|' + input->textValue();
            if (cancel) {
                input->reject();
            } else {
                input->setTextValue(text);
                input->accept();
            }
        } else if (auto *box = qobject_cast<QMessageBox *>(modal); box && box->isVisible()) {
            seen << box->windowTitle() + '|' + box->text();
            box->button(button)->click();
        }
    }
};

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString jqProgram()
{
    return QStandardPaths::findExecutable("jq");
}

// One compact line of jq's answer about the profile's settings file.
inline QString settingsJq(const QString &profile, const QString &filter)
{
    QProcess process;
    process.start(jqProgram(), {"-c", filter, profile + "/settings.json"});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return "jq failed: " + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

#pragma once
// Shared by the tools tests: the menu entry a user would pick, the settings as
// written to disk, and one file's bytes.
#include "app/commands.h"
#include "menu_entry.h"
#include "modal_driver.h"
#include "window/window.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPointer>
#include <QPushButton>
#include <QDialog>
#include <QStatusBar>
#include <QStringList>
#include <QTest>
#include <QToolButton>

// Clicks the dialog's push button of that text, as a user would.
inline void pressButton(QDialog &dialog, const QString &text)
{
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->text().remove(QLatin1Char('&')) == text) {
            button->click();
            return;
        }
    }
    QFAIL(qPrintable("no button " + text));
}

inline QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The settings document as the window last wrote it.
inline QJsonObject savedSettings(const QString &profile)
{
    return QJsonDocument::fromJson(fileContent(profile + QStringLiteral("/settings.json"))).object();
}

// The secret the vault holds for a credential, asked of secret-tool directly.
inline QByteArray vaultLookup(const QString &id, int *exitCode = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {"lookup", "application", "corvaso-terminal", "credential", id});
    tool.closeWriteChannel();
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished();
    }
    if (exitCode)
        *exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return tool.readAllStandardOutput();
}

// Runs a program to its end (at most 30 s) and gives its exit code, -1 when it hung or crashed.
inline int runProgram(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A Connect Session command: a saved session named like `target` changes where its
// button connects. Empty, or the error.
inline QString putConnectCommand(Config &config, const QString &label, const QString &target)
{
    QString error;
    if (!CommandLibrary{&config}.put(QJsonObject{{"id", "cmd-" + label.toLower()},
                                                 {"label", label},
                                                 {"type", "Connect Session"},
                                                 {"value", target}},
                                     error))
        return error.isEmpty() ? QStringLiteral("not stored") : error;
    return {};
}

// Questions answered in turn, true for Yes; `meanwhile` runs while the first is open,
// as a script or another computer acts then, and may close what owns the question,
// which then goes unanswered.
inline QList<ModalDriver::Step> answering(const QList<bool> &answers, std::function<void()> meanwhile)
{
    QList<ModalDriver::Step> steps;
    steps << ModalDriver::on<QMessageBox>([answers, meanwhile](QMessageBox &box) {
        const QPointer<QMessageBox> asked = &box;
        meanwhile();
        if (asked)
            asked->button(answers.value(0) ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    for (qsizetype n = 1; n < answers.size(); ++n)
        steps << ModalDriver::press(answers.at(n) ? QMessageBox::Yes : QMessageBox::No);
    return steps;
}

// The question a background sync left waiting in the status bar, if any; it is
// opened by a click, as a user opens it. False when none waits.
inline QToolButton *waitingQuestion(MainWindow &window)
{
    for (QToolButton *button : window.statusBar()->findChildren<QToolButton *>("waitingQuestion")) {
        if (!button->isHidden())
            return button;
    }
    return nullptr;
}

inline bool openWaitingQuestion(MainWindow &window)
{
    QToolButton *button = waitingQuestion(window);
    if (button)
        button->click();
    return button != nullptr;
}

// A sync as the timers run it, then what it left waiting opened by the user.
inline void syncByTimer(MainWindow &window)
{
    window.syncNow(true);
    openWaitingQuestion(window);
}

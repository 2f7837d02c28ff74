#pragma once

#include "event_loop_wait.h"
#include "session_fixture.h"

#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

// A Local Shell tab running /bin/sh in a real pseudo-terminal, with its own work and
// download folders, where a test types commands as a user would.
struct ShellTab {
    QTemporaryDir work;
    std::unique_ptr<TabFixture> tab;
    QStringList messages;
    QString error;

    SessionPage *page() const { return tab->page.get(); }
    QString downloads() const { return work.filePath(QStringLiteral("downloads")); }
    QString remote() const { return work.filePath(QStringLiteral("remote")); }
    QString screen() const { return tab->screen(); }
    const QString &lastError() const { return error; }

    bool start(const QJsonObject &extra = {})
    {
        if (!work.isValid() || !QDir().mkpath(downloads()) || !QDir().mkpath(remote())) {
            error = QStringLiteral("no temporary folder");
            return false;
        }
        QJsonObject session{{"shell", "/bin/sh"}, {"downloadDirectory", downloads()},
                            {"environment", "PS1=ready$ "}, {"workingDirectory", remote()}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            session.insert(it.key(), it.value());
        tab = std::make_unique<TabFixture>(session);
        page()->onMessage = [this](const QString &text) { messages << text; };
        page()->connectSession();
        QElapsedTimer waited;
        waited.start();
        while (!screen().contains(QLatin1String("$")) && waited.elapsed() < 5000)
            QTest::qWait(10);
        if (!page()->transport || !page()->transport->running) {
            error = QStringLiteral("the shell did not start: ") + page()->statusText;
            return false;
        }
        return true;
    }

    // Waits for the result of the tab's Xmodem, Ymodem or Kermit transfer; its text
    // becomes lastError().
    bool transferSucceeded(int ms = 60000)
    {
        if (!waitInEventLoop([this] { return page()->property("lastTransfer").isValid(); }, ms)) {
            error = QStringLiteral("no transfer ended within %1 ms; the screen: ").arg(ms) + screen();
            return false;
        }
        error = page()->property("lastTransfer").toString();
        return page()->property("lastTransferOk").toBool();
    }

    // Waits, as long as a transfer may take, for `text` on the screen.
    bool screenShows(const QString &text, int ms = 60000)
    {
        return waitInEventLoop([&] { return screen().contains(text); }, ms);
    }

    // A line typed at the shell prompt, in the remote folder.
    void type(const QString &line) { page()->send(line.toUtf8() + '\r', false); }
};

// The transfer progress window the tab shows, if any.
inline QProgressDialog *shownProgress(const SessionPage *page)
{
    const QList<QProgressDialog *> dialogs = page->findChildren<QProgressDialog *>();
    for (QProgressDialog *dialog : dialogs)
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

// Bytes no text filter would pass unchanged.
inline QByteArray transferFixture(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char &c : data)
        c = char(random.bounded(256));
    if (!data.isEmpty() && data.back() == '\x1a')
        data.back() = 'x';  // Xmodem pads with SUB; the last byte must not look like padding
    return data;
}

inline bool transferWrite(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

inline QByteArray transferRead(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#define SKIP_WITHOUT(program)                                                         \
    if (QStandardPaths::findExecutable(QStringLiteral(program)).isEmpty())             \
        QSKIP(program " is not installed")

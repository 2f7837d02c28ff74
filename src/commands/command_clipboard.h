#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <functional>

class CommandsController;
class MainWindow;

inline constexpr char commandClipboardMime[] = "application/x-corvaso-terminal-commands+json";
inline constexpr qsizetype commandClipboardLimit = 4 * 1024 * 1024;

// The compact record {"commands", "format", "version"} that carries commands.
QByteArray commandClipboardRecord(const QJsonArray &commands);
// The "commands" of a record read back; false with the message to show.
[[nodiscard]] bool commandClipboardRead(const QByteArray &bytes, QJsonArray &commands, QString &error);

// Saved commands through the system clipboard: the Commands tree's selection as
// ids, copy and cut, and paste into a folder of the tree or onto a bar.
class CommandClipboard {
public:
    CommandClipboard(CommandsController &controller, MainWindow &window) : controller(controller), window(window) {}

    static QStringList selectedIds(const MainWindow &window);
    void copy(bool cutting, QStringList ids);
    void paste(const QString &barId);

    // The bytes of the last record this window put on the clipboard; emptied
    // once a cut has been pasted.
    const QByteArray &lastRecord() const { return record; }
    // That record came from a cut that has not been pasted yet.
    bool lastWasCut() const { return cut; }

private:
    QString targetFolder(const QString &barId) const;
    // Runs `paste` once the commands are judged safe, or the user said so.
    void whenTrusted(const QJsonArray &commands, std::function<void()> paste) const;
    void storePasted(const QByteArray &bytes, const QJsonArray &pasted, const QString &barId);
    [[nodiscard]] bool store(const QByteArray &bytes, const QJsonArray &pasted, const QString &barId,
                             QString &error);

    CommandsController &controller;
    MainWindow &window;
    QByteArray record;
    bool cut = false;
};

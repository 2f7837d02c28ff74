#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CommandsController;
class MainWindow;
class QWidget;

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
    // Questions and warnings open over `owner` (the window when none); `pasted`
    // runs once the commands are stored.
    void paste(const QString &barId, QWidget *owner = nullptr, std::function<void()> pasted = {});

    // The bytes of the last record this window put on the clipboard; emptied
    // once a cut has been pasted.
    const QByteArray &lastRecord() const { return record; }
    // That record came from a cut that has not been pasted yet.
    bool lastWasCut() const { return cut; }

private:
    struct Pending;
    QString treeFolder() const;
    // Judges the settings the paste would leave now and stores them once they do
    // nothing the user has not been shown.
    void settle(const std::shared_ptr<Pending> &paste);
    // The settings document the paste leaves behind, built on the settings as they are.
    [[nodiscard]] bool pastedDocument(const Pending &paste, QJsonObject &document, QString &error) const;

    CommandsController &controller;
    MainWindow &window;
    QByteArray record;
    bool cut = false;
};

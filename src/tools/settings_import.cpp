#include "tools/settings_import.h"

#include "app/config.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QMessageBox>

namespace {

constexpr int listedItems = 15;

} // namespace

QString settingsImportSummary(const QJsonObject &before, const QJsonObject &after, const QString &fileName,
                              const QStringList &programItems, const QStringList &pathItems)
{
    const qsizetype newSessions =
        after.value("sessions").toArray().size() - before.value("sessions").toArray().size();
    QStringList changed;
    static const QStringList layout{QStringLiteral("windowGeometry"), QStringLiteral("windowState"),
                                    QStringLiteral("lastWorkspace")};
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!layout.contains(it.key()) && (!before.contains(it.key()) || before.value(it.key()) != it.value()))
            changed << it.key();
    }
    QString text = QStringLiteral("Import ") + fileName + QStringLiteral("?\n\nNew sessions: ")
        + QString::number(newSessions) + QStringLiteral("\nChanged categories: ")
        + (changed.isEmpty() ? QStringLiteral("none") : changed.join(QStringLiteral(", ")))
        + QStringLiteral("\n\nImported items are merged with your settings; nothing is deleted.");
    const auto list = [&text](const QString &what, const QStringList &items) {
        if (items.isEmpty())
            return;
        text += QStringLiteral("\n\nThis file contains ") + QString::number(items.size()) + what
            + QStringLiteral(":\n• ") + items.mid(0, listedItems).join(QStringLiteral("\n• "));
        if (items.size() > listedItems)
            text += QStringLiteral("\n• …");
    };
    list(QStringLiteral(" item(s) that run programs on this computer"), programItems);
    list(QStringLiteral(" local path(s) for logs, private keys, known hosts or file transfers"), pathItems);
    if (!programItems.isEmpty() || !pathItems.isEmpty())
        text += QStringLiteral("\n\nOnly import them if you trust where this file came from.");
    return text;
}

SettingsImport::SettingsImport(Config &config, QWidget *parent) : config(config), parent(parent) {}

bool SettingsImport::run()
{
    const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("Import settings"), QString(),
                                                      QStringLiteral("Configuration (*.json *.xml *.csv *.txt)"));
    if (path.isEmpty())
        return false;
    before = config.root;
    if (!merge(path)) {
        fail(path);
        return false;
    }
    const QString text = settingsImportSummary(before, config.root, QFileInfo(path).fileName(), config.programItems,
                                               config.pathItems);
    if (QMessageBox::question(parent, QStringLiteral("Import settings"), text, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No)
        != QMessageBox::Yes) {
        config.restoreDocument(before);
        return false;
    }
    return true;
}

bool SettingsImport::merge(const QString &path)
{
    if (config.importFile(path, false))
        return true;
    if (!config.error.startsWith(QLatin1String("Duplicate session")))
        return false;
    const QString duplicate = config.error;
    if (confirm && !confirm(duplicate + QStringLiteral("\nReplace matching saved sessions?")))
        return false;
    config.restoreDocument(before);
    return config.importFile(path, true);
}

void SettingsImport::fail(const QString &path)
{
    config.restoreDocument(before);
    QString text = config.error;
    if (!text.contains(path))
        text = QDir::toNativeSeparators(path) + QStringLiteral(": ") + text;
    QMessageBox::warning(parent, QStringLiteral("Import"), text);
}

void settingsExport(Config &config, QWidget *parent)
{
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Export settings"), QString(),
                                                      QStringLiteral("JSON (*.json);;XML (*.xml)"));
    if (path.isEmpty())
        return;
    if (!config.exportFile(path, {}))
        QMessageBox::warning(parent, QStringLiteral("Export"), config.error);
}

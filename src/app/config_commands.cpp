/*
 * Replaces whole lists in root and hands noteChanges the root from before; the global bar choice
 * goes through setGlobal instead.
 */
#include "app/config.h"

void Config::setCommands(const QJsonArray &commands)
{
    const QJsonObject before = root;
    root.insert("commands", commands);
    noteChanges(before);
}

void Config::setButtonBars(const QJsonArray &bars)
{
    const QJsonObject before = root;
    root.insert("buttonBars", bars);
    noteChanges(before);
}

void Config::setGlobalButtonBar(const QString &barId)
{
    setGlobal("buttonBar", barId);
}

#include "app/config.h"

void Config::setCommands(const QJsonArray &commands)
{
    root.insert("commands", commands);
}

void Config::setButtonBars(const QJsonArray &bars)
{
    root.insert("buttonBars", bars);
}

void Config::setGlobalButtonBar(const QString &barId)
{
    setGlobal("buttonBar", barId);
}

#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

struct Config;

// What the start-up action opens and what a restored workspace's tabs open,
// shared by the window and by what judges settings from outside.

// The record of the local shell tab that File → "Connect local shell", the
// toolbar, --local, the "New local shell" command and the "Local shell" start-up
// action open, before the defaults are laid under it.
QJsonObject localShellRecord();
// The session all of them open: the defaults opened as a local shell.
QJsonObject localShellRecord(const Config &config);

// Whether the start-up action of `config` opens the local shell.
bool startupOpensLocalShell(const Config &config);

// The workspaces the start-up action of `config` restores, in order.
QList<QJsonObject> startupWorkspaces(const Config &config);

// The session a workspace tab opens: the saved session it stands for as that is
// now, else the tab's own copy. `saved` tells which.
QJsonObject workspaceTabSession(const Config &config, const QJsonObject &tab, bool *saved = nullptr);

// Whether a restored tab connects at once.
bool workspaceTabConnects(const QJsonObject &tab);

// Every tab record of a workspace, group after group.
QList<QJsonObject> workspaceTabRecords(const QJsonObject &workspace);

// How a question names what the start-up action opens: "Start-up snapshot \"morning\"".
QString startupDescription(const Config &config);

#pragma once

#include "sshtools/public_key.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

class PanelIo;
class ToolThread;

// What one key installation's worker thread works from, copied at the start.
struct CopyKeyJob {
    std::shared_ptr<PanelIo> io;
    QJsonObject session;
    QString configDir;
    PublicKeyLine key;
    QString privateKey;   // "" when none lies beside the public key
    QString folder;       // the checked folder of authorized_keys on the server
};

// Runs the installation on `thread`, which the dialog owns; `finished` runs on the GUI thread.
void copyKeyLaunch(ToolThread &thread, CopyKeyJob job, std::function<void(bool ok, const QString &text)> finished);
// The server's answer limit, shortened by tests.
extern int copyKeyTimeoutMs;

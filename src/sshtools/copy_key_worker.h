#pragma once

#include "sshtools/public_key.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

class PanelIo;
class ToolThread;

// How long the installation script on the server may run before it is given up.
constexpr int copyKeyAnswerLimitMs = 30000;

// What one key installation's worker thread works from, copied at the start.
struct CopyKeyJob {
    std::shared_ptr<PanelIo> io;
    QJsonObject session;
    QString configDir;
    PublicKeyLine key;
    QString privateKey;   // "" when none lies beside the public key
    QString folder;       // the checked folder of authorized_keys on the server
    int answerLimitMs = copyKeyAnswerLimitMs;  // how long the server's script may run
};

// Runs the installation on `thread`, which the dialog owns; `finished` runs on the GUI thread.
// `keyLogsIn`: a login with the job's private key alone worked after the installation.
void copyKeyLaunch(ToolThread &thread, CopyKeyJob job,
                   std::function<void(bool ok, const QString &text, bool keyLogsIn)> finished);

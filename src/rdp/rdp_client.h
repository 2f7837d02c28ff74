#pragma once

#include <QJsonObject>
#include <QSize>
#include <QString>
#include <memory>

struct RdpShared;
struct RdpConnection;

// Everything one client thread needs, copied on the GUI thread before it starts.
struct RdpJob {
    std::shared_ptr<RdpShared> shared;
    std::shared_ptr<RdpConnection> connection;
    QJsonObject session;
    QString profileDir;
    QString password;
    QSize size;
};

// Starts the detached client thread "rdp_session" for one connection.
void rdpClientStart(RdpJob job);

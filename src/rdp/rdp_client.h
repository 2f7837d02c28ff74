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

// Starts the client thread "rdp_session" for one connection. The thread belongs to one
// owner for the whole program, which joins it as soon as it has ended.
void rdpClientStart(RdpJob job);
// Stops every connection still running and joins the threads that end within
// `milliseconds`; true when none is left. Run also at program exit.
bool rdpClientsFinish(int milliseconds);

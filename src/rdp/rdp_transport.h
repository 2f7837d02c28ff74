#pragma once

#include "rdp/rdp_questions.h"
#include "session/transport.h"

#include <QPointer>
#include <memory>

class QDialog;
class RdpView;
struct RdpShared;
struct RdpConnection;

// The transport of a remote desktop tab: one FreeRDP client thread per connection,
// drawing into the view's shared frame. Keys and mouse go through the view.
class RdpTransport : public Transport {
public:
    explicit RdpTransport(RdpView *view, QObject *parent = nullptr);
    ~RdpTransport() override;

    QString password;  // filled by the tab from the credential vault before start()

    void start(const QJsonObject &session, const QString &configDir, int cols, int rows) override;
    void send(const QByteArray &bytes) override;
    void stop() override;

    // Called on the GUI thread by posts of this transport's client thread.
    void connectionStatus(const QString &text);
    void connectionReady(const QString &text);
    void connectionEnded(const QString &reason);
    // Opens the question `number` of the connection `asking` on the tab; its answer
    // goes to that connection. A question that cannot be asked, or that goes with its
    // tab, is answered as refused at once.
    void ask(const std::shared_ptr<RdpConnection> &asking, quint64 number, const RdpQuestion &open);
    // What a notice about this connection belongs to; null once the tab is gone.
    QWidget *questionOwner() const;

private:
    void closeQuestion();

    QPointer<RdpView> view;
    QPointer<QDialog> question;  // the open question of the current connection
    std::shared_ptr<RdpShared> shared;
    std::shared_ptr<RdpConnection> connection;
};

// The desktop size a session asks for: "Fit to tab" takes `fit`, a text such as
// "1920x1080" its numbers; either side below 200 gives 1024x768.
QSize rdpDesktopSize(const QString &rdpSize, QSize fit);

/*
 * Runs a tab's remote desktop connection from the GUI side: start() registers a new numbered
 * connection in the view's shared state and hands a job to the client thread. That thread reports
 * back through calls posted to this object, which become status, ready and finished reports or
 * questions to the user. stop() cancels the connection, withdraws the registration and drops this
 * object's shares, while the thread keeps its own until it ends. It runs before each start and on
 * destruction, and does nothing when no connection is held.
 */
#include "rdp/rdp_transport.h"
#include "rdp/rdp_client.h"
#include "rdp/rdp_shared.h"
#include "rdp/rdp_view.h"

#include <QDialog>
#include <winpr/wlog.h>

#include <mutex>

namespace {

// FreeRDP logs warnings for every codec hiccup; users who want them set WLOG_LEVEL.
void quietFreeRdpLogs()
{
    // The root log level holds for the whole process, so the first transport sets it once for all.
    static std::once_flag once;
    std::call_once(once, [] {
        if (qEnvironmentVariableIsEmpty("WLOG_LEVEL"))
            WLog_SetLogLevel(WLog_GetRoot(), WLOG_FATAL);
    });
}

quint64 nextConnectionNumber()
{
    // Counting starts at 1, which leaves 0 in the shared state to mean no connection.
    static std::atomic<quint64> number{0};
    return ++number;
}

}  // namespace

QSize rdpDesktopSize(const QString &rdpSize, QSize fit)
{
    QSize size = fit;
    if (rdpSize != QLatin1String("Fit to tab")) {
        const QStringList parts = rdpSize.split(QLatin1Char('x'));
        size = QSize(parts.value(0).toInt(), parts.value(1).toInt());
    }
    // One side that is too small, missing or not a number replaces both: "1600x900" is kept,
    // "1600x100" and "1600" become 1024 x 768.
    if (size.width() < 200 || size.height() < 200)
        size = QSize(1024, 768);
    return size;
}

RdpTransport::RdpTransport(RdpView *view, QObject *parent) : Transport(parent), view(view)
{
    quietFreeRdpLogs();
}

RdpTransport::~RdpTransport()
{
    silence();
    stop();
}

void RdpTransport::start(const QJsonObject &session, const QString &configDir, int, int)
{
    stop();
    if (!view)
        return;
    const QString host = session.value(QLatin1String("host")).toString().trimmed();
    if (host.isEmpty() || host.startsWith(QLatin1Char('-'))) {
        reportFinished(-1, QStringLiteral("Enter a hostname that does not start with a dash."));
        return;
    }
    shared = view->shared;
    connection = std::make_shared<RdpConnection>();
    connection->number = nextConnectionNumber();
    {
        // Registered before the client thread starts, because posts carrying a number that is not
        // current are dropped.
        QMutexLocker lock(&shared->mutex);
        shared->transport = this;
        shared->connection = connection->number;
        shared->frame = QImage();
    }
    running = true;

    RdpJob job;
    job.shared = shared;
    job.connection = connection;
    job.session = session;
    job.profileDir = configDir;
    job.password = password;
    job.size = rdpDesktopSize(session.value(QLatin1String("rdpSize")).toString(QStringLiteral("Fit to tab")),
                              view->wanted());
    rdpClientStart(std::move(job));
    view->screen->setFocus();
}

void RdpTransport::send(const QByteArray &) {}

void RdpTransport::stop()
{
    running = false;
    ready = false;
    if (!shared)
        return;
    // Cancelled first, so the thread already sees the stop flag when the closing question sends
    // its refusal. shared and connection are set and reset together, so the check above covers
    // both.
    connection->cancel();
    closeQuestion();
    {
        QMutexLocker lock(&shared->mutex);
        // Another transport of the same view may have registered since; its entry must stay.
        if (shared->connection == connection->number) {
            shared->transport = nullptr;
            shared->connection = 0;
        }
    }
    // Wakes a thread waiting for input, so that it can notice the stop flag.
    shared->setWake();
    shared.reset();
    connection.reset();
}

void RdpTransport::connectionStatus(const QString &text)
{
    reportStatus(text);
}

void RdpTransport::connectionReady(const QString &text)
{
    ready = true;
    reportStatus(text);
}

void RdpTransport::connectionEnded(const QString &reason)
{
    running = false;
    closeQuestion();  // the thread gave up waiting for it
    reportFinished(-1, reason);
}

void RdpTransport::ask(const std::shared_ptr<RdpConnection> &asking, quint64 number, const RdpQuestion &open)
{
    // Holds the asking connection itself, so a late reply reaches that one even after a reconnect
    // has replaced it.
    auto reply = [asking, number](RdpAnswer answer) { asking->answer(number, std::move(answer)); };
    if (asking != connection || !view)
        return reply({});
    closeQuestion();
    QDialog *opened = open(view, reply);
    // A dialog destroyed unanswered still releases the waiting thread. After a real answer this
    // second reply is ignored by RdpConnection::answer.
    QObject::connect(opened, &QObject::destroyed, [reply] { reply({}); });
    question = opened;
}

QWidget *RdpTransport::questionOwner() const
{
    return view;
}

void RdpTransport::closeQuestion()
{
    // Closed, not deleted: this may run inside the question's own button handler.
    if (question)
        question->close();
}

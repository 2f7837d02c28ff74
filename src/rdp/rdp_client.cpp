/*
 * Runs each Remote Desktop connection on a thread of its own and keeps account of those threads.
 * rdpClientStart records an entry and starts run(), which fills a FreeRDP context from the job,
 * connects, and stays in runLoop until the session is stopped or ends. Results travel to the
 * transport as posted callables, while input and the wake handle come in through the shared state.
 * A finished thread marks its entry under the mutex and is joined by another thread. At exit the
 * remaining connections are stopped and waited for within a bound.
 */
#include "rdp/rdp_context.h"
#include "rdp/rdp_login.h"
#include "rdp/rdp_transport.h"

#include <QCoreApplication>
#include <QDir>
#include <condition_variable>
#include <list>
#include <mutex>
#include <freerdp/channels/channels.h>
#include <freerdp/event.h>
#include <freerdp/gdi/gdi.h>
#include <pthread.h>
#include <thread>
#include <winpr/synch.h>

namespace {

// Runs when a channel comes up. The display and clipboard channels go to this program's own
// handlers, and the others must still reach FreeRDP's common handler, which sets up the channels
// it knows.
void channelConnected(void *context, const ChannelConnectedEventArgs *event)
{
    auto *ctx = static_cast<Context *>(context);
    if (strcmp(event->name, DISP_DVC_CHANNEL_NAME) == 0)
        rdpDisplayAttach(ctx, static_cast<DispClientContext *>(event->pInterface));
    else if (strcmp(event->name, CLIPRDR_SVC_CHANNEL_NAME) == 0)
        rdpClipboardAttach(ctx, static_cast<CliprdrClientContext *>(event->pInterface));
    else
        freerdp_client_OnChannelConnectedEventHandler(context, event);
}

void channelDisconnected(void *context, const ChannelDisconnectedEventArgs *event)
{
    auto *ctx = static_cast<Context *>(context);
    if (strcmp(event->name, DISP_DVC_CHANNEL_NAME) == 0) {
        // The pointer belongs to the channel that is going away. Clearing it, as for cliprdr
        // below, lets code that tests it first, such as rdpSendInput before it announces the
        // clipboard, see that the channel is gone.
        ctx->disp = nullptr;
        ctx->dispReady = FALSE;
    } else if (strcmp(event->name, CLIPRDR_SVC_CHANNEL_NAME) == 0) {
        ctx->cliprdr = nullptr;
    } else {
        freerdp_client_OnChannelDisconnectedEventHandler(context, event);
    }
}

// Channels come up while the connection is being made, so the subscriptions have to exist before
// that; a later one could miss the connected event and leave a channel unattached.
BOOL preConnect(freerdp *instance)
{
    PubSub_SubscribeChannelConnected(instance->context->pubSub, channelConnected);
    PubSub_SubscribeChannelDisconnected(instance->context->pubSub, channelDisconnected);
    return TRUE;
}

BOOL loadChannels(freerdp *instance)
{
    return freerdp_client_load_channels(instance);
}

// FreeRDP calls this from within freerdp_client_context_new, before run() has stored the session
// in the context. Only callbacks may be installed here; nothing may ask for the session yet.
BOOL clientNew(freerdp *instance, rdpContext *)
{
    instance->PreConnect = preConnect;
    instance->PostConnect = rdpPostConnect;
    instance->PostDisconnect = rdpPostDisconnect;
    instance->LoadChannels = loadChannels;
    instance->AuthenticateEx = rdpAuthenticate;
    instance->VerifyCertificateEx = rdpVerifyCertificate;
    instance->VerifyChangedCertificateEx = rdpVerifyChanged;
    return TRUE;
}

void clientFree(freerdp *, rdpContext *) {}
// Zero means success: run() takes a non-zero result of freerdp_client_start as a failed
// connection.
int clientStart(rdpContext *) { return 0; }
int clientStop(rdpContext *) { return 0; }

void postEnd(const RdpSession &session, const QString &reason)
{
    session.post([reason](RdpTransport *transport) { transport->connectionEnded(reason); });
}

// Returns false as soon as one setting is refused: `ok` short-circuits, so the settings after the
// failing one are not tried. It must run before the connection starts, since the values are read
// while connecting.
bool configure(rdpSettings *settings, const RdpSession &session, QSize size, bool fitToTab)
{
    const QString configPath = session.profileDir + QStringLiteral("/freerdp");
    QDir().mkpath(configPath);
    bool ok = freerdp_settings_set_string(settings, FreeRDP_ServerHostname, session.host.toUtf8().constData())
        && freerdp_settings_set_uint32(settings, FreeRDP_ServerPort, UINT32(session.port));
    // Empty credentials are left unset instead of being stored as empty strings.
    if (!session.username.isEmpty())
        ok = ok && freerdp_settings_set_string(settings, FreeRDP_Username, session.username.toUtf8().constData());
    if (!session.domain.isEmpty())
        ok = ok && freerdp_settings_set_string(settings, FreeRDP_Domain, session.domain.toUtf8().constData());
    if (!session.password.isEmpty())
        ok = ok && freerdp_settings_set_string(settings, FreeRDP_Password, session.password.toUtf8().constData());
    // The width is made even by clearing its lowest bit, then both sides are held between 200 and
    // 8192: a tab of 1367 x 150 asks for a desktop of 1366 x 200.
    return ok
        && freerdp_settings_set_uint32(settings, FreeRDP_DesktopWidth, UINT32(qBound(200, size.width() & ~1, 8192)))
        && freerdp_settings_set_uint32(settings, FreeRDP_DesktopHeight, UINT32(qBound(200, size.height(), 8192)))
        && freerdp_settings_set_uint32(settings, FreeRDP_ColorDepth, 32)
        && freerdp_settings_set_bool(settings, FreeRDP_SoftwareGdi, TRUE)
        && freerdp_settings_set_bool(settings, FreeRDP_NlaSecurity, TRUE)
        && freerdp_settings_set_bool(settings, FreeRDP_TlsSecurity, TRUE)
        && freerdp_settings_set_bool(settings, FreeRDP_RdpSecurity, FALSE)
        && freerdp_settings_set_bool(settings, FreeRDP_RedirectClipboard, TRUE)
        && freerdp_settings_set_bool(settings, FreeRDP_SupportDisplayControl, fitToTab)
        && freerdp_settings_set_bool(settings, FreeRDP_DynamicResolutionUpdate, fitToTab)
        && freerdp_settings_set_bool(settings, FreeRDP_SupportGraphicsPipeline, FALSE)
        // Channel messages are handled on this thread, the one that disconnects. On threads
        // of their own, the sound channel FreeRDP adds to device redirection frees its
        // device at disconnect while its thread may still handle a message from the server.
        && freerdp_settings_set_bool(settings, FreeRDP_SynchronousStaticChannels, TRUE)
        && freerdp_settings_set_bool(settings, FreeRDP_SynchronousDynamicChannels, TRUE)
        // The session tab has its own reconnect policy.
        && freerdp_settings_set_bool(settings, FreeRDP_AutoReconnectionEnabled, FALSE)
        && freerdp_settings_set_uint32(settings, FreeRDP_KeyboardLayout, 0x409)
        && freerdp_settings_set_bool(settings, FreeRDP_CertificateCallbackPreferPEM, FALSE)
        && freerdp_settings_set_string(settings, FreeRDP_ConfigPath,
                                       QDir::toNativeSeparators(configPath).toUtf8().constData());
}

// The order of the tests decides the text: a stop or a refused certificate also makes the
// connection fail with some FreeRDP error, so both are looked at before that error is read.
QString connectFailure(rdpContext *context, const RdpSession &session)
{
    if (session.stopped())
        return QStringLiteral("Cancelled.");
    // FreeRDP's own text for a refused certificate names a TLS failure; the tab's
    // reconnect policy must see that another attempt cannot help.
    if (session.certificateRefused)
        return QStringLiteral("Could not connect: the server's certificate was refused.");
    const UINT32 error = freerdp_get_last_error(context);
    if (error == FREERDP_ERROR_AUTHENTICATION_FAILED || error == FREERDP_ERROR_CONNECT_LOGON_FAILURE
        || error == FREERDP_ERROR_CONNECT_WRONG_PASSWORD)
        return QStringLiteral("The user name or password was not accepted.");
    return QStringLiteral("Could not connect: ") + QString::fromUtf8(freerdp_get_last_error_string(error));
}

// Serves the connection until it ends and returns the reason as text for the tab. Incoming data
// and queued input are handled in turn on this one thread, so FreeRDP's context is not used by two
// threads here.
QString runLoop(rdpContext *context, RdpSession &session, bool fitToTab)
{
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    while (!session.stopped() && !freerdp_shall_disconnect_context(context)) {
        // At most 63 handles are taken from FreeRDP, because the array holds 64 and the last place
        // is needed for the wake handle added below.
        DWORD count = freerdp_get_event_handles(context, handles, 63);
        if (count == 0)
            return QStringLiteral("Remote Desktop connection lost.");
        handles[count++] = session.shared->wakeHandle();
        // The result is not looked at, as a signal and a timeout lead to the same work. The wake
        // handle makes queued input go out at once, and the 100 ms limit makes the loop test for a
        // stop even when nothing is signalled.
        WaitForMultipleObjects(count, handles, FALSE, 100);
        if (!freerdp_check_event_handles(context)) {
            const UINT32 error = freerdp_get_last_error(context);
            // No error recorded means the connection was closed in an orderly way; otherwise
            // FreeRDP's text tells what broke it.
            if (error == FREERDP_ERROR_SUCCESS)
                return QStringLiteral("The Remote Desktop session was closed.");
            return QStringLiteral("Remote Desktop connection lost: ")
                + QString::fromUtf8(freerdp_get_last_error_string(error));
        }
        rdpSendInput(context, session, fitToTab);
    }
    // Some servers check the password only after the connection is up and then log
    // the session off; reconnecting would retry the refused password for ever.
    const UINT32 info = session.stopped() ? 0 : freerdp_error_info(context->instance);
    // Only these two codes get the longer text; other codes, and a stop from this side, which
    // counts as 0, fall through to the plain one.
    if (info == ERRINFO_LOGOFF_BY_USER || info == ERRINFO_RPC_INITIATED_LOGOFF)
        return QStringLiteral("Remote Desktop session ended: the server logged the session off.");
    return QStringLiteral("Remote Desktop session ended");
}

// Publishes the context for other threads to abort, or takes it back with nullptr. The mutex keeps
// the pointer from changing while another holder of the lock is using it.
void setAbortable(RdpConnection &connection, rdpContext *context)
{
    QMutexLocker lock(&connection.contextMutex);
    connection.context = context;
}

// The body of a client thread, from creating the context to freeing it. The session lives on this
// stack and the context points to it, so the context has to be freed before this returns.
void run(const RdpJob &job)
{
    RdpSession session;
    session.shared = job.shared;
    session.connection = job.connection;

    RDP_CLIENT_ENTRY_POINTS entry{};
    entry.Version = RDP_CLIENT_INTERFACE_VERSION;
    entry.Size = sizeof(RDP_CLIENT_ENTRY_POINTS_V1);
    // FreeRDP allocates this many bytes, which gives the program's own fields room behind the
    // rdpContext. The casts from rdpContext to Context rely on it.
    entry.ContextSize = sizeof(Context);
    entry.ClientNew = clientNew;
    entry.ClientFree = clientFree;
    entry.ClientStart = clientStart;
    entry.ClientStop = clientStop;
    rdpContext *context = freerdp_client_context_new(&entry);
    if (!context) {
        postEnd(session, QStringLiteral("Could not start the Remote Desktop client."));
        return;
    }
    reinterpret_cast<Context *>(context)->session = &session;

    session.profileDir = job.profileDir;
    session.host = job.session.value(QLatin1String("host")).toString().trimmed();
    // A port that is missing or not a number becomes 3389, the standard one for Remote Desktop.
    session.port = job.session.value(QLatin1String("port")).toInt(3389);
    session.username = job.session.value(QLatin1String("username")).toString();
    session.domain = job.session.value(QLatin1String("rdpDomain")).toString().trimmed();
    session.password = job.password;
    // The split parts replace both fields before configure() reads them, so the settings and any
    // later login question start from the same names.
    const RdpLogin login = rdpSplitLogin(session.username, session.domain);
    session.username = login.username;
    session.domain = login.domain;
    // A job without "rdpSize" counts as "Fit to tab"; any other value turns off display control
    // and the sending of layouts.
    const bool fitToTab = job.session.value(QLatin1String("rdpSize")).toString(QStringLiteral("Fit to tab"))
        == QLatin1String("Fit to tab");

    QString reason;
    if (!configure(context->settings, session, job.size, fitToTab)) {
        reason = QStringLiteral("Could not start the Remote Desktop client.");
    } else {
        const QString host = session.host;
        const QString connecting = QStringLiteral("Connecting to %1:%2…").arg(host).arg(session.port);
        session.post([connecting](RdpTransport *transport) { transport->connectionStatus(connecting); });
        setAbortable(*session.connection, context);
        // A stop made before the context was published had nothing to abort. Testing again after
        // publishing closes that gap, so freerdp_connect does not begin a long attempt nobody
        // wants.
        if (session.stopped())
            freerdp_abort_connect_context(context);
        if (freerdp_client_start(context) != 0 || !freerdp_connect(context->instance)) {
            reason = connectFailure(context, session);
        } else {
            const QString connected = QStringLiteral("Connected — Remote Desktop ") + host;
            session.post([connected](RdpTransport *transport) { transport->connectionReady(connected); });
            reason = runLoop(context, session, fitToTab);
            freerdp_disconnect(context->instance);
        }
        // The pointer is withdrawn before the context is freed below; otherwise a late cancel
        // could abort freed memory.
        setAbortable(*session.connection, nullptr);
    }
    freerdp_client_stop(context);
    freerdp_client_context_free(context);
    // Whoever stopped the connection knows that it ended, so the reason is posted only for an end
    // that came from elsewhere.
    if (!session.stopped())
        postEnd(session, reason);
}

// The owner of every client thread. A thread that ends asks the GUI thread to join
// it; at program exit the threads still running are stopped and waited for, bounded,
// so a server that does not answer cannot hold the program open.
struct ClientThreads {
    // One client thread with what is needed to stop it from outside. `ended` is set by the thread
    // itself as its last report and tells that joining will not block for long.
    struct Entry {
        std::thread thread;
        std::shared_ptr<RdpShared> shared;
        std::shared_ptr<RdpConnection> connection;
        bool ended = false;
    };

    std::mutex mutex;
    std::condition_variable endedChanged;
    // A list, because each thread keeps an iterator to its own entry, which must stay valid while
    // other entries are added and erased.
    std::list<Entry> entries;
    bool posting = true;  // false once the application is going away

    // Joins the threads that have ended; the caller holds `mutex`. An ended thread only
    // returns, so the join is immediate.
    void joinEnded()
    {
        for (auto entry = entries.begin(); entry != entries.end();) {
            if (!entry->ended) {
                ++entry;
                continue;
            }
            entry->thread.join();
            entry = entries.erase(entry);
        }
    }

    // Called on the client thread as its last act. It cannot join itself, so it queues the join to
    // the application's thread. If rdpClientStart or rdpClientsFinish has joined it by then, the
    // queued call finds nothing to do.
    void ended(std::list<Entry>::iterator entry)
    {
        std::lock_guard lock(mutex);
        entry->ended = true;
        endedChanged.notify_all();
        if (posting && QCoreApplication::instance())
            QMetaObject::invokeMethod(QCoreApplication::instance(), [this] {
                std::lock_guard lock(mutex);
                joinEnded();
            }, Qt::QueuedConnection);
    }
};

ClientThreads &clientThreads()
{
    // Leaving the object on the heap also avoids destroying a std::thread that is still joinable,
    // which would terminate the program. The first call registers the exit routine, so it exists
    // once there can be a thread.
    static ClientThreads *threads = [] {
        auto *made = new ClientThreads;  // never freed: a thread left running at exit still reports to it
        qAddPostRoutine([] {
            {
                // The inner block gives the mutex back before rdpClientsFinish locks it;
                // std::mutex is not recursive, and holding it on would deadlock.
                std::lock_guard lock(clientThreads().mutex);
                clientThreads().posting = false;
            }
            (void)rdpClientsFinish(2000);
        });
        return made;
    }();
    return *threads;
}

// The cancel comes before the wake, so a loop that wakes finds the stop already made instead of
// going back to wait.
void stopConnection(RdpConnection &connection, RdpShared &shared)
{
    connection.cancel();
    shared.setWake();
}

}  // namespace

void rdpClientStart(RdpJob job)
{
    ClientThreads &threads = clientThreads();
    // Held until the thread is stored in its entry. A connection that ends at once blocks in
    // ended() until then, so no one can join an entry whose thread is not yet assigned.
    std::lock_guard lock(threads.mutex);
    threads.joinEnded();
    threads.entries.push_back({});
    const auto entry = std::prev(threads.entries.end());
    entry->shared = job.shared;
    entry->connection = job.connection;
    // The job is moved only after its shared pointers have been copied to the entry, which needs
    // them to stop the connection later.
    entry->thread = std::thread([job = std::move(job), entry, &threads] {
        pthread_setname_np(pthread_self(), "rdp_session");
        run(job);
        threads.ended(entry);
    });
}

bool rdpClientsFinish(int milliseconds)
{
    ClientThreads &threads = clientThreads();
    std::unique_lock lock(threads.mutex);
    for (ClientThreads::Entry &entry : threads.entries) {
        if (!entry.ended)
            stopConnection(*entry.connection, *entry.shared);
    }
    // Waiting releases the mutex, without which no thread could report its end. All stops were
    // sent first, so the connections wind down side by side within one shared limit; with no
    // entries this returns true at once.
    const bool allEnded = threads.endedChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [&threads] {
        for (const ClientThreads::Entry &entry : threads.entries) {
            if (!entry.ended)
                return false;
        }
        return true;
    });
    // Threads that missed the limit keep their entries, and a later call can stop and join them.
    threads.joinEnded();
    return allEnded;
}

/*
 * Ties a libssh session to its SshHooks record and closes both in step. libssh calls back with the
 * record as userdata: passphrase questions go to its SshIo, and channels the server opens are
 * queued in it. install hands libssh pointers into the record, so the record must stay in place
 * until closeSession has freed the session.
 */
#include "ssh/ssh_hooks.h"

#include "ssh/ssh_connection.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

void SshCarrier::adopt(int socket)
{
    struct stat status {};
    fd = ::fstat(socket, &status) == 0 ? socket : -1;
    inode = status.st_ino;
}

void SshCarrier::release()
{
    struct stat status {};
    // The number may by now belong to another file or socket, so type and inode must both match
    // before it is closed.
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) && status.st_ino == inode)
        ::close(fd);
    fd = -1;
}

void SshHooks::closeSession(ssh_session target)
{
    ssh_disconnect(target);
    ssh_free(target);
    // Comes last because libssh may close the socket itself during the disconnect; release then
    // finds a different inode or none.
    carrier.release();
}

void SshHooks::install(ssh_session target)
{
    session = target;
    callbacks = ssh_callbacks_struct{};
    callbacks.userdata = this;
    callbacks.auth_function = &SshHooks::passphrase;
    callbacks.channel_open_request_x11_function = &SshHooks::x11Channel;
    callbacks.channel_open_request_auth_agent_function = &SshHooks::agentChannel;
    ssh_callbacks_init(&callbacks);
    ssh_set_callbacks(target, &callbacks);
}

int SshHooks::passphrase(const char *, char *buffer, size_t length, int echo, int, void *userdata)
{
    auto *hooks = static_cast<SshHooks *>(userdata);
    // No one to ask: a relay thread, or a connection already handed to its owner.
    if (!hooks || !hooks->io)
        return -1;
    hooks->passphraseAsked = true;
    const QString question = hooks->keyPath.isEmpty()
        ? QStringLiteral("Enter passphrase for SSH key: ")
        : QStringLiteral("Enter passphrase for key '") + hooks->keyPath + QStringLiteral("': ");
    QString answer;
    if (!hooks->io->ask(question, echo != 0, answer))
        return -1;
    QByteArray utf8 = answer.toUtf8();
    // One byte more than the text, for the terminating zero: an 8-byte passphrase needs a length
    // of 9. A longer one is refused, not cut.
    const bool fits = length >= size_t(utf8.size()) + 1;
    if (fits)
        std::memcpy(buffer, utf8.constData(), size_t(utf8.size()) + 1);
    utf8.fill('\0');
    return fits ? 0 : -1;
}

namespace {

// A channel the server opens towards us, queued for the session's loop when allowed.
ssh_channel acceptChannel(ssh_session session, bool allowed, std::vector<ssh_channel> &queue)
{
    // Returning null makes libssh refuse the server's request.
    if (!allowed)
        return nullptr;
    ssh_channel channel = ssh_channel_new(session);
    if (channel)
        queue.push_back(channel);
    return channel;
}

} // namespace

ssh_channel SshHooks::x11Channel(ssh_session session, const char *, int, void *userdata)
{
    auto *hooks = static_cast<SshHooks *>(userdata);
    return hooks ? acceptChannel(session, hooks->allowX11, hooks->x11Channels) : nullptr;
}

ssh_channel SshHooks::agentChannel(ssh_session session, void *userdata)
{
    auto *hooks = static_cast<SshHooks *>(userdata);
    return hooks ? acceptChannel(session, hooks->allowAgent, hooks->agentChannels) : nullptr;
}

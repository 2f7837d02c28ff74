#include "app/quit_signals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array quitSignals{SIGTERM, SIGHUP};

// One pipe for the whole program: the handler cannot know which object to tell.
int pipeEnds[2] = {-1, -1};

void onQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a pending quit; nothing is lost by dropping this one.
    const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    (void)written;
    errno = saved;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : quitSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> quit, QObject *parent) : QObject(parent), quit(std::move(quit))
{
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, this, [this] { arrived(); });
    setHandler(onQuitSignal);
}

QuitSignals::~QuitSignals()
{
    // The pipe stays: a signal racing this restore must still find an open descriptor.
    if (notifier)
        setHandler(SIG_DFL);
}

void QuitSignals::arrived()
{
    char bytes[64];
    while (::read(pipeEnds[0], bytes, sizeof bytes) > 0) {
    }
    notifier->setEnabled(false);
    if (quit)
        quit();
}

/*
 * Starts other programs with default signal handling, an empty signal mask and none of this
 * program's descriptors above 2. childStart does so through QProcess, with a modifier that runs in
 * the forked child, while childStartDetached has posix_spawn apply the same state from attributes
 * and file actions. In a forked child, handlers have to be reset before signals are unblocked, or
 * a pending signal would run a handler of the parent.
 */
#include "app/child_start.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// The raw system call: the C library's wrapper may be missing, and either may
// fail with ENOSYS on older kernels; callers fall back to a loop.
int childCloseRange(unsigned first, unsigned flags)
{
#ifdef SYS_close_range
    // ~0U as the last descriptor makes the range open-ended.
    return int(::syscall(SYS_close_range, first, ~0U, flags));
#else
    (void)first;
    (void)flags;
    // A build without the call number fails just as an older kernel does, so callers need one test
    // only.
    errno = ENOSYS;
    return -1;
#endif
}

void childMarkCloseOnExec(int descriptorLimit)
{
    // A kernel that knows close_range but not this flag fails the call as well, and the loop takes
    // over.
    if (childCloseRange(3, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    for (int fd = 3; fd < descriptorLimit; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        // Negative flags mean that the number is not an open descriptor.
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

} // namespace

ChildSignalsBlocked::ChildSignalsBlocked()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
}

ChildSignalsBlocked::~ChildSignalsBlocked()
{
    // Puts back the saved mask rather than an empty one, so signals the thread had blocked before
    // stay blocked and nested objects work.
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// exec resets handlers by itself but leaves ignored signals ignored, so a child would inherit
// those without this step.
void childResetSignals()
{
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    // SIGKILL, SIGSTOP and the C library's internal signals refuse; that is fine.
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &standard, nullptr);
}

void childUnblockSignals()
{
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void childCloseDescriptors(int descriptorLimit)
{
    if (childCloseRange(3, 0) == 0)
        return;
    for (int fd = 3; fd < descriptorLimit; ++fd)
        ::close(fd);
}

int childDescriptorLimit()
{
    struct rlimit limit {};
    // An unknown or unlimited limit gives the fallback loops a fixed end of 65536; a finite one is
    // capped at 1048576.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 65536;
    // A huge limit would make the fallback loop slow; nothing this program opens gets near.
    return int(qMin<rlim_t>(limit.rlim_cur, 1 << 20));
}

void childStart(QProcess &process, const QString &program, const QStringList &arguments)
{
    const int limit = childDescriptorLimit();
    // The modifier runs between fork and exec, where only async-signal-safe calls are allowed; the
    // limit is therefore read beforehand and captured by value.
    process.setChildProcessModifier([limit] {
        childResetSignals();
        childMarkCloseOnExec(limit);
        childUnblockSignals();
    });
    // Has to stand before start(), so that the child is forked with signals blocked; the parent's
    // mask returns when this function ends.
    ChildSignalsBlocked blocked;
    process.start(program, arguments);
}

void childSpawnAttributes(posix_spawnattr_t &attributes, short extraFlags)
{
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these two flags posix_spawn ignores the sets given above.
    posix_spawnattr_setflags(&attributes, short(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extraFlags));
}

bool childStartDetached(const QString &program, const QStringList &arguments, QString &error)
{
    std::vector<QByteArray> strings{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        strings.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    // `argv` points into the buffers of `strings`, which have to stay alive and unchanged until
    // the spawn returns.
    for (QByteArray &text : strings)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    childSpawnAttributes(attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Runs in the child, so the parent's descriptors stay open; 0, 1 and 2 are inherited.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t child = -1;
    // Like a shell, a bare name is looked up on the search path.
    const int result = ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number itself instead of setting errno.
    if (result != 0) {
        error = program + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(result));
        return false;
    }
    // Waiting for the child keeps it from staying a zombie. The thread outlives this call, so it
    // captures the process id by value.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

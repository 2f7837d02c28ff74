// Runs one test program and, once it has ended, ends everything it left behind.
// A test's children can hold CTest's output pipe open, so a finished test would wait
// for its time limit. As child subreaper this runner inherits every orphan of the test,
// the session leaders of pseudo-terminals included, and ends them all.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Our living children, read from /proc: a parent-pid field equal to ours.
std::vector<pid_t> runnerChildren()
{
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        const std::string path = "/proc/" + std::string(entry->d_name) + "/stat";
        FILE *stat = std::fopen(path.c_str(), "r");
        if (!stat)
            continue;
        char line[1024] = {};
        const size_t got = std::fread(line, 1, sizeof line - 1, stat);
        std::fclose(stat);
        line[got] = 0;
        // "pid (name) state ppid …": the name may hold spaces and brackets.
        const char *close = std::strrchr(line, ')');
        int parent = 0;
        if (close && std::sscanf(close + 1, " %*c %d", &parent) == 1 && parent == self)
            found.push_back(pid_t(pid));
    }
    ::closedir(proc);
    return found;
}

std::string runnerName(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    FILE *comm = std::fopen(path.c_str(), "r");
    char name[64] = {};
    if (comm) {
        if (!std::fgets(name, sizeof name, comm))
            name[0] = 0;
        std::fclose(comm);
    }
    std::string text(name);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Leftovers are first asked to end, so a shell can still run its exit trap and give up
// the lock files it holds (a lock left by a killed login script stalls every later login);
// what is still there after a second is killed.
void runnerEndLeftovers()
{
    std::set<pid_t> told;
    for (int round = 0; round < 150; ++round) {
        int status = 0;
        while (::waitpid(-1, &status, WNOHANG) > 0) {
        }
        const std::vector<pid_t> left = runnerChildren();
        if (left.empty())
            return;
        const bool patient = round < 50;
        for (pid_t pid : left) {
            if (told.insert(pid).second)
                std::fprintf(stderr, "test runner: ended %d (%s), left behind by the test\n", int(pid),
                             runnerName(pid).c_str());
            ::kill(pid, patient ? SIGTERM : SIGKILL);
        }
        ::usleep(20000);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: test_runner program [arguments...]\n");
        return 2;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t test = ::fork();
    if (test < 0) {
        std::perror("test runner: fork");
        return 2;
    }
    if (test == 0) {
        // Should CTest kill the runner at the time limit, the test goes with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Local shell tabs start a plain sh: the machine's login scripts are not under
        // test, and root's may wait a minute on the lock of a version manager's rehash.
        ::setenv("SHELL", "/bin/sh", 1);
        ::execv(argv[1], argv + 1);
        std::fprintf(stderr, "test runner: cannot run %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }
    // Orphans the runner adopted are reaped as they end, as init would: a test that
    // checks a daemon it stopped is gone must not find it lingering as a zombie.
    int status = 0;
    for (;;) {
        int reaped = 0;
        const pid_t ended = ::waitpid(-1, &reaped, 0);
        if (ended == test) {
            status = reaped;
            break;
        }
        if (ended < 0 && errno != EINTR)
            break;
    }
    runnerEndLeftovers();
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "test runner: the test died of signal %d\n", WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

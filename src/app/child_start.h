#pragma once

#include <QString>
#include <QStringList>

#include <csignal>
#include <spawn.h>

class QProcess;

// Every program this one starts begins clean: no handler, ignored or blocked signal of
// ours, and no descriptor we hold or inherited from whoever started us. Signals stay
// blocked from before fork until the child has reset them, so a signal sent in that gap
// (a tab closed at once) never runs one of our handlers in a half-started child.

// Blocks every signal in the calling thread for its lifetime.
class ChildSignalsBlocked {
public:
    ChildSignalsBlocked();
    ~ChildSignalsBlocked();
    ChildSignalsBlocked(const ChildSignalsBlocked &) = delete;
    ChildSignalsBlocked &operator=(const ChildSignalsBlocked &) = delete;

private:
    sigset_t saved;
};

// In a forked child, before exec; async-signal-safe. `descriptorLimit` is read in the
// parent (childDescriptorLimit) for kernels without close_range.
void childResetSignals();
void childUnblockSignals();
void childCloseDescriptors(int descriptorLimit);
int childDescriptorLimit();

// QProcess::start with the clean start. Qt's own pipes are close-on-exec and must stay
// open until exec, so descriptors above 2 are marked close-on-exec rather than closed.
void childStart(QProcess &process, const QString &program, const QStringList &arguments);

// posix_spawn attributes of the clean start (default handlers, nothing blocked), with
// `extraFlags` such as POSIX_SPAWN_SETSID; the caller destroys them.
void childSpawnAttributes(posix_spawnattr_t &attributes, short extraFlags);

// A program left to run on its own (reaped by a detached thread).
[[nodiscard]] bool childStartDetached(const QString &program, const QStringList &arguments,
                                      QString &error);

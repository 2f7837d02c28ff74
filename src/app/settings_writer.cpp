#include "app/settings_writer.h"

#include "app/config.h"

#include <QJsonArray>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

SettingsWriter::SettingsWriter(QObject *context, Done done) : context(context), done(std::move(done)) {}

SettingsWriter::~SettingsWriter()
{
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

bool SettingsWriter::large(const QJsonObject &root)
{
    // Each record is a few hundred bytes of text; below this the write costs a few
    // milliseconds and is done at once, where its outcome is seen at once too.
    constexpr qsizetype aside = 400;
    qsizetype records = 0;
    for (auto it = root.begin(); it != root.end(); ++it)
        records += it.value().isArray() ? it.value().toArray().size() : 0;
    return records >= aside;
}

void SettingsWriter::post(const Config &config)
{
    {
        const std::lock_guard lock(mutex);
        // After a wait the store's own save may have written last; otherwise this writer did.
        if (superseded == posted)
            fileHash = config.fileHash;
        pending = Job{config.dir, config.root, ++posted};
    }
    if (!thread.joinable())
        thread = std::thread([this] { run(); });
    wake.notify_all();
}

void SettingsWriter::wait(Config &config)
{
    std::unique_lock lock(mutex);
    drained.wait(lock, [this] { return !writing && !pending; });
    superseded = posted;
    if (posted > 0)
        config.fileHash = fileHash;
}

void SettingsWriter::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || pending; });
        if (!pending)
            return;  // stopping, and everything is written
        Job job = std::move(*pending);
        pending.reset();
        writing = true;
        QByteArray hash = fileHash;
        lock.unlock();
        QString error;
        const bool saved = Config::writeFile(job.dir, job.root, hash, error);
        lock.lock();
        fileHash = hash;
        writing = false;
        drained.notify_all();
        // Queued to the context, which owns this writer: when it is gone, so is the call.
        QMetaObject::invokeMethod(
            context,
            [this, number = job.number, saved, error, written = std::move(job.root)] {
                if (number > superseded && done)
                    done(saved, error, written);
            },
            Qt::QueuedConnection);
    }
}

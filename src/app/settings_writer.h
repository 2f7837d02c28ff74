#pragma once
// The settings file written on a thread of its own, so that a large document's text
// and its trip to the disk never hold up the window. Writes keep the order they were
// asked in, each writes the whole file, and none is lost when the writer goes.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class QObject;
struct Config;

class SettingsWriter {
public:
    // What the store's write said of one document: `written` is the document as it was asked for.
    using Done = std::function<void(bool saved, const QString &error, const QJsonObject &written)>;

    // `done` runs on `context`'s thread after a write, in the order they were asked, for
    // every write no later one or wait() took the place of.
    SettingsWriter(QObject *context, Done done);
    ~SettingsWriter();  // waits for the last write
    SettingsWriter(const SettingsWriter &) = delete;
    SettingsWriter &operator=(const SettingsWriter &) = delete;

    // Writes `config`'s document as it is now, after every write asked before it; one
    // still waiting its turn is dropped, as this one holds all it held.
    void post(const Config &config);
    // Waits until every write asked for is on the disk; `config` then knows the file as
    // written, so its own save follows them. Their outcomes are not reported any more.
    void wait(Config &config);

    // A document with this many records or more is worth writing away from the window.
    static bool large(const QJsonObject &root);

private:
    struct Job {
        QString dir;
        QJsonObject root;
        quint64 number = 0;
    };

    void run();

    QObject *context;
    Done done;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::optional<Job> pending;
    bool writing = false;
    bool stopping = false;
    QByteArray fileHash;     // the file's as the last write left it
    quint64 posted = 0;      // written on the context's thread only
    quint64 superseded = 0;  // outcomes up to this number are not reported
    std::thread thread;
};

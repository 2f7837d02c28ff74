#pragma once

#include "app/config.h"
#include "session/session.h"
#include "session/transport.h"
#include "terminal/terminal.h"

#include <QTemporaryDir>
#include <memory>

// Stands in for a connection where a test needs the exact bytes the tab put on the
// wire: it records every send and is open and ready until told otherwise.
class RecordingTransport : public Transport {
public:
    using Transport::Transport;
    void start(const QJsonObject &, const QString &, int, int) override { running = ready = true; }
    void send(const QByteArray &bytes) override { sent += bytes; }
    void stop() override { running = ready = false; }
    void resize(int cols, int rows) override { lastSize = {cols, rows}; }

    QByteArray sent;
    QPair<int, int> lastSize{-1, -1};
};

// A profile folder with loaded settings and a tab on a session made of `overrides`.
struct TabFixture {
    QTemporaryDir dir;
    Config config{dir.path()};
    std::unique_ptr<SessionPage> page;

    explicit TabFixture(const QJsonObject &overrides)
    {
        (void)config.load();
        QJsonObject session{{"protocol", "Local Shell"}, {"resizeMode", "Retain grid"}};
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            session.insert(it.key(), it.value());
        page = std::make_unique<SessionPage>(&config, session);
    }

    // Puts a recording transport in place of a real connection.
    RecordingTransport *record()
    {
        auto *wire = new RecordingTransport(page.get());
        wire->start({}, {}, 80, 24);
        page->transport = wire;
        return wire;
    }

    QString screen() const { return page->terminal->screenText(false); }
};

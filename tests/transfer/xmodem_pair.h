#pragma once

// Two XYmodem engines wired back to back, without a program between them.

#include "transfer/xmodem.h"

#include <QByteArray>

#include <functional>
#include <vector>

// Two engines wired back to back, as two terminals over a perfect line would be.
// Time passes only when both sides are waiting, in the session tab's 200 ms ticks.
class XmodemPair {
public:
    qint64 now = 0;  // the engines' clock, in milliseconds
    XYmodem sender{XYmodemSettings{[this] { return now; }}};
    XYmodem receiver{XYmodemSettings{[this] { return now; }}};
    // Either may alter a chunk, or empty it to lose it on the line.
    std::function<void(QByteArray &)> towardsReceiver;
    std::function<void(QByteArray &)> towardsSender;
    qsizetype chunkLimit = 0;  // when set, chunks are cut to at most this many bytes

    std::vector<XferEvent> senderEvents;  // everything but Send events
    std::vector<XferEvent> receiverEvents;
    int silences = 0;  // ticks that passed with nothing on the line

    void run(std::vector<XferEvent> fromSender, std::vector<XferEvent> fromReceiver)
    {
        take(fromSender, senderEvents, toReceiver);
        take(fromReceiver, receiverEvents, toSender);
        while (sender.active() || receiver.active()) {
            if (!toReceiver.isEmpty()) {
                QByteArray chunk = next(toReceiver);
                if (towardsReceiver)
                    towardsReceiver(chunk);
                take(receiver.feed(chunk), receiverEvents, toSender);
            } else if (!toSender.isEmpty()) {
                QByteArray chunk = next(toSender);
                if (towardsSender)
                    towardsSender(chunk);
                take(sender.feed(chunk), senderEvents, toReceiver);
            } else {
                // Ten minutes of silence: longer than any time-out of either side.
                if (++silences > 3000)
                    return;
                now += 200;
                take(sender.tick(), senderEvents, toReceiver);
                take(receiver.tick(), receiverEvents, toSender);
            }
        }
    }

    static const XferEvent *finishedOf(const std::vector<XferEvent> &events)
    {
        for (const XferEvent &event : events)
            if (event.kind == XferEvent::Finished)
                return &event;
        return nullptr;
    }

private:
    QByteArray next(QByteArray &queue) const
    {
        if (chunkLimit <= 0 || queue.size() <= chunkLimit) {
            QByteArray all;
            all.swap(queue);
            return all;
        }
        QByteArray head = queue.left(chunkLimit);
        queue.remove(0, chunkLimit);
        return head;
    }

    static void take(const std::vector<XferEvent> &events, std::vector<XferEvent> &kept,
                     QByteArray &line)
    {
        for (const XferEvent &event : events) {
            if (event.kind == XferEvent::Send)
                line += event.bytes;
            else
                kept.push_back(event);
        }
    }

    QByteArray toReceiver;
    QByteArray toSender;
};

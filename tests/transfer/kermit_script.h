#pragma once

// The other end of one Kermit engine, written packet by packet by a test: it builds
// the peer's packets and reads back what the engine put on the wire.

#include "transfer/kermit.h"

#include <QList>

struct KermitPacket {
    int seq = -1;
    char type = 0;
    QByteArray data;  // as on the wire, not decoded
};

struct KermitScript {
    Kermit engine;
    qint64 now = 1000000;  // the clock the engine hears its peer by after a cancel
    Kermit peer;  // only builds and decodes packets, with the parameters both sides agreed
    QByteArray sent;  // everything the engine sent, unread
    int finishedEvents = 0;
    bool ok = false;
    QString text;
    QByteArray leftover;
    QByteArray shown;  // what reached the screen while the transfer ran
    bool finishedLast = true;  // a Finished event was always the last of its list

    KermitScript()
    {
        engine.afterCancel.now = [this] { return now; };
    }

    void take(const std::vector<XferEvent> &events)
    {
        for (size_t i = 0; i < events.size(); ++i) {
            const XferEvent &event = events[i];
            if (event.kind == XferEvent::Send) {
                sent += event.bytes;
            } else if (event.kind == XferEvent::Show) {
                shown += event.bytes;
            } else if (event.kind == XferEvent::Finished) {
                ++finishedEvents;
                ok = event.ok;
                text = event.text;
                leftover = event.bytes;
                finishedLast = finishedLast && i + 1 == events.size();
            }
        }
    }

    // Sends the peer's packet to the engine.
    void give(char type, int seq, const QByteArray &data, int checkType = -1)
    {
        take(engine.feed(peer.build(type, seq, data, checkType < 0 ? peer.params.checkType : checkType)));
    }

    // The packets the engine sent since the last call; `checkType` -1: the one in force.
    QList<KermitPacket> packets(int checkType = -1)
    {
        const int length = [&] {
            const int type = checkType < 0 ? peer.params.checkType : checkType;
            return type == 2 ? 2 : type == 3 ? 3 : 1;
        }();
        QList<KermitPacket> list;
        for (const QByteArray &piece : sent.split(Kermit::SOH)) {
            if (piece.size() < 4)
                continue;
            const QByteArray body = piece.endsWith('\r') ? piece.chopped(1) : piece;
            const int start = body[0] == ' ' ? 6 : 3;
            list.append({Kermit::unchar(body[1]), body[2], body.mid(start, body.size() - start - length)});
        }
        sent.clear();
        return list;
    }

    // One packet expected; an empty result when there was not exactly one.
    KermitPacket only(int checkType = -1)
    {
        const QList<KermitPacket> list = packets(checkType);
        return list.size() == 1 ? list.first() : KermitPacket();
    }

    // The peer's time-out passes: its deadline, and a quiet line after a cancel.
    void expire()
    {
        engine.deadline.setRemainingTime(0);
        now += 2000;
    }

    // Receive into `folder`: the engine answers the peer's Send-Init `fields`, and both agree.
    void beginReceive(const QByteArray &fields, const QString &folder = QString())
    {
        engine.downloadDirectory = folder;
        take(engine.receive(peer.build('S', 0, fields, 1)));
        const KermitPacket answer = only(1);
        peer.params = Kermit::negotiate(fields, answer.data);
    }

    // Receive b.txt into `folder` from a peer with long packets, its header answered;
    // returns the data packet that would come next, `size` letters without runs, so as
    // long as its data.
    QByteArray receiveUpToData(const QString &folder, int size)
    {
        beginReceive("~* @-#Y3~*!J*", folder);
        give('F', 1, "b.txt");
        packets();
        QByteArray data;
        for (int i = 0; i < size; ++i)
            data += char('a' + i % 26);
        return peer.build('D', 2, data, 3);
    }

    // Send: the engine's Send-Init is answered with `fields`.
    void beginSend(const QStringList &files, const QByteArray &fields)
    {
        take(engine.upload(files, {}));
        const KermitPacket init = only(1);
        peer.params = Kermit::negotiate(fields, init.data);
        take(engine.feed(peer.build('Y', 0, fields, 1)));
    }
};

/*
 * Queues byte chunks and keeps `bytes` equal to the sum of their sizes.
 */
#include "session/byte_queue.h"

void ByteQueue::append(const QByteArray &more)
{
    if (more.isEmpty())
        return;
    chunks.push_back(more);
    bytes += more.size();
}

QByteArray ByteQueue::take(qsizetype limit)
{
    QByteArray slice;
    while (!chunks.empty() && slice.size() < limit) {
        QByteArray &front = chunks.front();
        const qsizetype wanted = limit - slice.size();
        // With chunks of 3 and 5 bytes, take(4) removes the first and cuts one byte off the
        // second.
        if (front.size() <= wanted) {
            slice += front;
            chunks.pop_front();
        } else {
            slice += front.left(wanted);
            front.remove(0, wanted);
        }
    }
    bytes -= slice.size();
    return slice;
}

/*
 * Drains a descriptor by repeated reads into a buffer that grows to the largest limit asked for.
 */
#include "session/descriptor_read.h"

#include <cerrno>
#include <unistd.h>

QByteArray DescriptorRead::read(int fd, qsizetype limit, bool &ended)
{
    ended = false;
    if (fd < 0 || limit <= 0)
        return {};
    if (buffer.size() < limit)
        buffer.resize(limit);
    qsizetype used = 0;
    while (used < limit) {
        const ssize_t count = ::read(fd, buffer.data() + used, size_t(limit - used));
        if (count > 0) {
            used += count;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // EAGAIN only means nothing more for now; reaching the limit also leaves `ended` false.
        ended = count == 0 ? zeroIsEnd : errno != EAGAIN;
        break;
    }
    return QByteArray(buffer.constData(), used);
}

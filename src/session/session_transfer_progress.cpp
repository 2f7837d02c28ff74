/*
 * Turns the raw byte counts and elapsed time of a transfer into the label and bar values of its
 * progress window, keeping no state between calls.
 */
#include "session/session_transfer_progress.h"

#include <QtGlobal>

namespace {

// "12.3 KB" below a mebibyte, "4.5 MB" from there on.
QString transferSizeText(qint64 bytes)
{
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

} // namespace

SessionTransferProgress sessionTransferProgress(const QString &name, qint64 done, qint64 total, bool sending,
                                                qint64 elapsedMs)
{
    // The floor of one millisecond avoids a division by zero: 1024 bytes at 0 ms read as 1000.0
    // KB/s.
    const double seconds = qMax(0.001, double(elapsedMs) / 1000.0);
    SessionTransferProgress view;
    view.label = (sending ? QStringLiteral("Sending ") : QStringLiteral("Receiving ")) + name
                 + QLatin1Char('\n') + transferSizeText(done);
    if (total > 0)
        view.label += QStringLiteral(" of ") + transferSizeText(total);
    view.label += QStringLiteral(" · ") + transferSizeText(qint64(double(done) / seconds))
                  + QStringLiteral("/s · ") + QString::number(qint64(seconds)) + QStringLiteral(" s");
    if (total > 0) {
        view.maximum = 1000;
        // Thousandths fit the bar's int range whatever the file size: 512 of 2048 bytes gives 250,
        // and a count past the announced total stays at 1000.
        view.value = int(qMin<qint64>(1000, done * 1000 / total));
    }
    return view;
}

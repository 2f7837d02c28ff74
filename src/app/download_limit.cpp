/*
 * Caps a download's total running time with a timer that marks the reply and aborts it; the mark
 * is read back later.
 */
#include "app/download_limit.h"

#include <QNetworkReply>
#include <QTimer>

namespace {

const char *const overLimitMark = "corvasoOverTotalLimit";
constexpr int hourMs = 3600 * 1000;

}  // namespace

void downloadSetTotalLimit(QNetworkReply *reply, int limitMs)
{
    // A child of the reply, so it goes with the reply however that ends.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply] {
        // Set ahead of abort(), so that code reacting to the reply's finished signal already finds
        // the mark.
        reply->setProperty(overLimitMark, true);
        reply->abort();
    });
    deadline->start(limitMs);
}

bool downloadOverTotalLimit(const QNetworkReply *reply)
{
    return reply->property(overLimitMark).toBool();
}

QString downloadLimitText(int limitMs)
{
    if (limitMs >= hourMs) {
        // Fractions stay: 5400000 ms gives "1.5 hours".
        const QString hours = QString::number(double(limitMs) / hourMs);
        return hours + (limitMs == hourMs ? QStringLiteral(" hour") : QStringLiteral(" hours"));
    }
    return QString::number(limitMs / 1000.0) + QStringLiteral(" seconds");
}

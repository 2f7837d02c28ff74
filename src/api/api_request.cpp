/*
 * Reads and writes the one-line JSON messages of the automation API and checks the token a request
 * carries. apiParseRequest turns a line into an object, apiTokenAccepted compares one value with
 * the accepted tokens, and apiReply or apiRefusal makes the object that apiReplyLine turns into
 * bytes. The functions share no state.
 */
#include "api/api_request.h"

#include <QJsonDocument>
#include <QUuid>

namespace {

// Runs over the whole secret whatever the candidate holds, so the time taken
// tells nothing about how much of a guessed token was right.
bool sameSecret(const QByteArray &candidate, const QByteArray &secret)
{
    // A length mismatch sets a bit that no later step clears, so a candidate that merely begins
    // with the secret still fails.
    unsigned difference = candidate.size() == secret.size() ? 0U : 1U;
    for (qsizetype i = 0; i < secret.size(); ++i) {
        const auto given = i < candidate.size() ? uchar(candidate.at(i)) : uchar(0);
        difference |= unsigned(given ^ uchar(secret.at(i)));
    }
    return difference == 0;
}

} // namespace

QJsonObject apiRefusal()
{
    return QJsonObject{{"ok", false}, {"error", QStringLiteral("Invalid request or authentication")}};
}

QJsonObject apiReply(const QJsonObject &result)
{
    QJsonObject reply{{"ok", !result.contains(QLatin1String("error"))}, {"result", result}};
    if (result.contains(QLatin1String("error")))
        reply.insert("error", result.value(QLatin1String("error")));
    return reply;
}

QByteArray apiReplyLine(const QJsonObject &reply)
{
    // JSON escapes line feeds inside strings, so the one added here is the only one in the line.
    return QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
}

bool apiTokenAccepted(const QJsonValue &candidate, const QStringList &accepted)
{
    if (!candidate.isString())
        return false;
    const QByteArray given = candidate.toString().toUtf8();
    bool found = false;
    for (const QString &token : accepted) {
        // An empty accepted token is passed over, since an empty candidate would equal it. The
        // call stands left of the || so that it runs for each remaining token even after a match.
        if (!token.isEmpty())
            found = sameSecret(given, token.toUtf8()) || found;
    }
    return found;
}

bool apiParseRequest(const QByteArray &line, QJsonObject &request)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    request = document.object();
    return true;
}

QString apiNewToken()
{
    return QUuid::createUuid().toString(QUuid::WithBraces) + QUuid::createUuid().toString(QUuid::WithBraces);
}

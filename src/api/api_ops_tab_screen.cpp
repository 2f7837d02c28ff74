/*
 * Reads a tab's screen, selection and output stream for scripts, and runs the commands that clear
 * or reset the terminal or send a break. Screen work goes through page.terminal, the stream comes
 * from the page itself, and a break goes to the transport. Requests count rows and columns from 1,
 * while terminal cells count from 0; region does the conversion.
 */
#include "api/api_ops.h"

#include "api/api_fields.h"
#include "session/session.h"
#include "session/transport.h"
#include "terminal/terminal.h"

#include <cmath>
#include <limits>

namespace {

// One cell as text: a blank for an empty cell, nothing for the right half of a wide one.
void appendCell(QString &line, const TerminalCell &cell)
{
    // chars[0] doubles as a marker, so both special values are sorted out before it is read as
    // text. A wide character in columns 3 and 4 adds its text for column 3 and nothing for 4, so a
    // line can hold fewer characters than columns.
    if (cell.chars[0] == TerminalCell::rightHalf)
        return;
    if (cell.chars[0] == 0) {
        line += QLatin1Char(' ');
        return;
    }
    // One cell can give several code points, and a code point above U+FFFF becomes two QChars.
    cell.forEachChar([&line](char32_t codePoint) { line += QString::fromUcs4(&codePoint, 1); });
}

QJsonObject region(MainWindow &, SessionPage &page, const QJsonObject &request)
{
    const int top = apiInt(request, QStringLiteral("top"));
    const int left = apiInt(request, QStringLiteral("left"));
    const int bottom = apiInt(request, QStringLiteral("bottom"));
    const int right = apiInt(request, QStringLiteral("right"));
    const Terminal &terminal = *page.terminal;
    // Both ends are inclusive. On a screen of 24 rows and 80 columns, 1 to 24 and 1 to 80 is the
    // whole screen, while top 0 or right 81 is refused before a cell is read.
    if (top < 1 || top > bottom || bottom > terminal.rows() || left < 1 || left > right || right > terminal.columns())
        return apiError(QStringLiteral("Screen coordinates are out of range"));
    QStringList lines;
    for (int row = top; row <= bottom; ++row) {
        QString line;
        for (int column = left; column <= right; ++column)
            appendCell(line, terminal.cell(row - 1, column - 1));
        lines << line;
    }
    return QJsonObject{{"text", lines.join(QLatin1Char('\n'))}};
}

QJsonObject stream(MainWindow &, SessionPage &page, const QJsonObject &request)
{
    const double asked = request.value("position").toDouble(0);
    // Clamped before the cut: a huge or negative number must not overflow it.
    constexpr double most = 9.0e18;
    // The limit lies below the qint64 maximum of about 9.22e18, so the conversion stays defined.
    // 1e30 becomes 9000000000000000000, 12.9 becomes 12 and -3.7 becomes -3.
    const auto position = qint64(std::trunc(qBound(-most, asked, most)));
    return page.stream(position);
}

QJsonObject action(MainWindow &, SessionPage &page, const QJsonObject &request)
{
    const QString name = apiText(request, QStringLiteral("action"));
    if (name == QLatin1String("clear screen")) {
        page.terminal->clear(false);
    } else if (name == QLatin1String("clear scrollback")) {
        page.terminal->clear(true);
    } else if (name == QLatin1String("reset")) {
        page.terminal->reset();
    } else if (name == QLatin1String("break") && page.transport) {
        // A whole number below 1e9 in size fits an int and is used: 100 is sent as 100. For 12.5,
        // the text "100" or a missing value, 250 is sent. Without a transport this branch is not
        // taken, and the reply is the one for an unknown action.
        const QJsonValue breakMs = page.profile.value("breakMs");
        const double ms = breakMs.toDouble(250);
        const bool whole = breakMs.isDouble() && ms == std::floor(ms) && std::abs(ms) < 1e9;
        page.transport->sendBreak(whole ? int(ms) : 250);
    } else {
        return apiError(QStringLiteral("Unknown terminal action"));
    }
    return QJsonObject{{"done", true}};
}

} // namespace

void apiAddTabScreenOps(ApiTabOps &ops)
{
    ops.insert(QStringLiteral("screen"), [](MainWindow &, SessionPage &page, const QJsonObject &request) {
        return QJsonObject{{"text", page.terminal->screenText(apiBool(request, QStringLiteral("history")))}};
    });
    ops.insert(QStringLiteral("screen.region"), region);
    ops.insert(QStringLiteral("stream"), stream);
    ops.insert(QStringLiteral("selection"), [](MainWindow &, SessionPage &page, const QJsonObject &) {
        return QJsonObject{{"text", page.terminal->selectedText()}};
    });
    // With historyOnly true this is the same call as the action "clear scrollback", and with false
    // the same as "clear screen".
    ops.insert(QStringLiteral("clear"), [](MainWindow &, SessionPage &page, const QJsonObject &request) {
        page.terminal->clear(apiBool(request, QStringLiteral("historyOnly")));
        return QJsonObject{{"cleared", true}};
    });
    ops.insert(QStringLiteral("action"), action);
}

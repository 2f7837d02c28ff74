#include "transfer/kermit.h"

#include <algorithm>

namespace {

bool has(const QByteArray &fields, int index)
{
    return fields.size() > index;
}

bool isCheckType(char c)
{
    return c == '1' || c == '2' || c == '3';
}

} // namespace

QByteArray Kermit::initFields(const QByteArray *peer) const
{
    // MAXL 94, TIME 10 s, no padding, PADC NUL, EOL CR, QCTL "#".
    QByteArray fields("~* @-#");
    if (!peer) {
        // QBIN "Y", CHKT 3, REPT "~", CAPAS long packets + attributes, WINDO 1, MAXLX 4000.
        fields.append("Y3~");
        fields.append(tochar(10));
        fields.append("!J*");
        return fields;
    }
    const QByteArray &p = *peer;
    fields.append(has(p, 6) && (isPrefixChar(uchar(p[6])) || p[6] == 'Y') ? 'Y' : 'N');
    fields.append(has(p, 7) && isCheckType(p[7]) ? p[7] : '1');
    const bool repeat = has(p, 8) && isPrefixChar(uchar(p[8])) && p[8] != '#' && p[8] != p[6];
    fields.append(repeat ? p[8] : ' ');
    // Sliding windows (bit 4) and everything else we do not speak is masked off.
    fields.append(has(p, 9) ? tochar(unchar(p[9]) & 10) : tochar(0));
    fields.append("!J*");
    return fields;
}

Kermit::Params Kermit::negotiate(const QByteArray &ours, const QByteArray &theirs)
{
    Params p;
    const QByteArray &t = theirs;
    if (has(t, 0) && t[0] != ' ' && unchar(t[0]) > 9)
        p.maxLength = std::min(unchar(t[0]), 94);
    if (has(t, 1) && t[1] != ' ')
        p.timeout = unchar(t[1]);
    if (has(t, 2) && t[2] != ' ')
        p.padCount = std::max(0, unchar(t[2]));
    if (has(t, 3))
        p.padChar = ctl(t[3]);
    if (has(t, 4) && t[4] != ' ')
        p.endOfLine = char(unchar(t[4]));
    if (has(t, 5) && uchar(t[5]) >= 33 && uchar(t[5]) <= 126)
        p.controlPrefix = t[5];

    if (has(ours, 6) && has(t, 6)) {
        const char mine = ours[6];
        if (isPrefixChar(uchar(mine)) && (t[6] == mine || t[6] == 'Y'))
            p.eighthBitPrefix = uchar(mine);
        else if (mine == 'Y' && isPrefixChar(uchar(t[6])))
            p.eighthBitPrefix = uchar(t[6]);
    }
    if (has(ours, 7) && has(t, 7) && ours[7] == t[7] && isCheckType(t[7]))
        p.checkType = t[7] - '0';
    if (has(ours, 8) && has(t, 8)) {
        const char mine = ours[8];
        if (t[8] == mine && isPrefixChar(uchar(mine)) && mine != '#'
            && uchar(mine) != p.eighthBitPrefix && mine != p.controlPrefix)
            p.repeatPrefix = uchar(mine);
    }
    if (has(ours, 9) && has(t, 9)) {
        const int both = unchar(ours[9]) & unchar(t[9]);
        p.attributes = both & 8;
        p.longPackets = both & 2;
        if (p.longPackets) {
            int last = 9;  // CAPAS continues while the low bit is set
            while (has(t, last) && (unchar(t[last]) & 1))
                ++last;
            int n = 0;
            if (has(t, last + 3))
                n = unchar(t[last + 2]) * 95 + unchar(t[last + 3]);
            if (n == 0)
                n = 500;
            p.maxLongLength = std::min(n, 4000);
            if (n <= 94)
                p.longPackets = false;
        }
    }
    return p;
}

// How long a peer that heard only bytes that do not verify waits before it sends again:
// the time-out we asked of it, or its own if longer, twice for a loaded machine.
int Kermit::repeatWaitMs() const
{
    return 2 * std::max(timeoutMs(), 1000 * unchar(ownInit.at(1)));
}

int Kermit::timeoutMs() const
{
    if (!negotiated)
        return 5000;
    if (params.timeout <= 2)
        return 2000;
    if (params.timeout > 60)
        return 60000;
    return params.timeout * 1000;
}

int Kermit::maxData() const
{
    if (params.longPackets)
        return std::max(20, params.maxLongLength - (params.checkType + 9));
    return std::max(10, params.maxLength - (params.checkType + 3));
}

QByteArray Kermit::encodedName(const QString &name) const
{
    const int limit = maxData();
    QByteArray encoded = encode(name.toUtf8());
    if (encoded.size() <= limit)
        return encoded;
    // A peer that did not agree to long packets cannot take a longer one: shorten the
    // name and keep its extension, so the transfer still goes through.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension = dot > 0 ? name.mid(dot) : QString();
    if (encode(extension.toUtf8()).size() > limit / 2)
        extension.clear();
    QString base = extension.isEmpty() ? name : name.left(dot);
    while (!base.isEmpty()) {
        base.chop(base.size() > 1 && base.back().isLowSurrogate() ? 2 : 1);
        encoded = encode((base + extension).toUtf8());
        if (encoded.size() <= limit)
            return encoded;
    }
    return encode(extension.toUtf8());
}

// Control sequences as libvterm 0.3.3 parses them, and the rewrite of those
// with more parameters than it keeps.

#include "terminal/terminal_csi.h"

#include <QByteArrayView>
#include <QList>

namespace {

enum class CsiByte { Control, Part, Parameter, End, Last };

// One byte of a sequence; End means the byte is not part of it.
CsiByte csiStep(CsiScan &scan, uchar c)
{
    if (c == 0x18 || c == 0x1a || c == 0x1b) {
        scan.phase = CsiPhase::Cancelled;
        return CsiByte::End;
    }
    // C0 controls run inside a sequence without ending it; NUL and DEL are
    // ignored, and so are bytes from 0x80 up right after ESC.
    if (c < 0x20 || c == 0x7f || (scan.phase == CsiPhase::Escape && c >= 0x80))
        return CsiByte::Control;
    switch (scan.phase) {
    case CsiPhase::Escape:
        if (c != '[') {
            scan.phase = CsiPhase::NotCsi;
            return CsiByte::End;
        }
        scan.phase = CsiPhase::Leader;
        return CsiByte::Part;
    case CsiPhase::Leader:
        if (c >= 0x3c && c <= 0x3f) {
            scan.leader = true;
            return CsiByte::Part;
        }
        scan.phase = CsiPhase::Parameters;
        [[fallthrough]];
    case CsiPhase::Parameters:
        if (c >= '0' && c <= '9')
            return CsiByte::Parameter;
        if (c == ':' || c == ';') {
            ++scan.separators;
            return CsiByte::Parameter;
        }
        scan.phase = CsiPhase::Intermediates;
        [[fallthrough]];
    case CsiPhase::Intermediates:
        if (c >= 0x20 && c <= 0x2f) {
            scan.intermediates = true;
            return CsiByte::Part;
        }
        scan.final = char(c);
        scan.phase = c >= 0x40 && c <= 0x7e ? CsiPhase::Final : CsiPhase::Invalid;
        return CsiByte::Last;
    default:
        return CsiByte::End;
    }
}

int argumentCount(QByteArrayView group)
{
    return 1 + int(group.count(':')) + int(group.count(';'));
}

// The first csiMaxParameters arguments of a parameter string.
QByteArrayView firstArguments(QByteArrayView parameters)
{
    int separators = 0;
    for (qsizetype i = 0; i < parameters.size(); ++i) {
        if ((parameters[i] == ':' || parameters[i] == ';') && ++separators == csiMaxParameters)
            return parameters.first(i);
    }
    return parameters;
}

// SGR attributes apply one after the other, so the list can be cut between
// attributes. A colon group is one attribute, and so are the semicolon forms
// of extended colours (38;5;n and 38;2;r;g;b, with 48 and 58 alike).
QByteArray splitSgr(const QByteArray &parameters)
{
    const QList<QByteArray> fields = parameters.split(';');
    QByteArray out;
    QByteArray pack;
    int packArguments = 0;
    auto flush = [&] {
        if (packArguments > 0)
            out += "\x1b[" + pack + 'm';
        pack.clear();
        packArguments = 0;
    };
    for (qsizetype i = 0; i < fields.size();) {
        qsizetype take = 1;
        const QByteArray &f = fields.at(i);
        if ((f == "38" || f == "48" || f == "58") && i + 1 < fields.size())
            take = fields.at(i + 1) == "5" ? 3 : fields.at(i + 1) == "2" ? 5 : 1;
        take = qMin(take, fields.size() - i);
        const QByteArray group = firstArguments(fields.mid(i, take).join(';')).toByteArray();
        i += take;
        const int arguments = argumentCount(group);
        if (packArguments + arguments > csiMaxParameters)
            flush();
        if (packArguments > 0)
            pack += ';';
        pack += group;
        packArguments += arguments;
    }
    flush();
    return out;
}

}  // namespace

void csiScan(CsiScan &scan, const char *d, qsizetype n)
{
    while (scan.at < n) {
        const CsiByte kind = csiStep(scan, uchar(d[scan.at]));
        if (kind == CsiByte::End)
            return;
        ++scan.at;
        if (kind == CsiByte::Last)
            return;
    }
}

bool csiEnded(const CsiScan &scan)
{
    return scan.phase == CsiPhase::Final || scan.phase == CsiPhase::Invalid || scan.phase == CsiPhase::Cancelled
        || scan.phase == CsiPhase::NotCsi;
}

bool csiTooLong(const CsiScan &scan)
{
    return scan.separators >= csiMaxParameters;
}

bool csiIsRepeat(const CsiScan &scan)
{
    return scan.phase == CsiPhase::Final && scan.final == 'b' && !scan.leader && !scan.intermediates;
}

QByteArray csiRewrite(const CsiScan &ended, const char *d, qsizetype n)
{
    const bool sgr = ended.phase == CsiPhase::Final && ended.final == 'm' && !ended.leader && !ended.intermediates;
    QByteArray out;
    QByteArray parameters;
    out.reserve(n);
    if (!sgr)
        out.append(d[0]);
    CsiScan scan;
    for (qsizetype i = 1; i < n; ++i) {
        const uchar c = uchar(d[i]);
        const CsiByte kind = csiStep(scan, c);
        if (kind == CsiByte::End)
            break;
        if (!sgr) {
            // Parameters from the 16th separator on are what libvterm cannot keep.
            if (kind != CsiByte::Parameter || scan.separators < csiMaxParameters)
                out.append(char(c));
        } else if (kind == CsiByte::Parameter) {
            parameters.append(char(c));
        } else if (kind == CsiByte::Control && c != 0 && c < 0x20) {
            // Controls inside run before the sequence acts, as they would.
            out.append(char(c));
        }
    }
    if (sgr)
        out.append(splitSgr(parameters));
    return out;
}

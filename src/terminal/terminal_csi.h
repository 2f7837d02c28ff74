#pragma once

// Private to the terminal's data path: control sequences measured the way
// libvterm 0.3.3 parses them. That version keeps 16 parameters of a CSI and
// writes past them when a host sends more, so every sequence is measured
// before libvterm sees it and an over-long one is rewritten.

#include <QByteArray>

enum class CsiPhase {
    Escape,         // after ESC: controls run, anything but '[' ends it
    Leader,         // private markers 0x3C-0x3F
    Parameters,     // digits, ':' and ';'
    Intermediates,  // 0x20-0x2F
    Final,          // ended by a final byte 0x40-0x7E
    Invalid,        // ended by a byte libvterm drops the sequence for
    Cancelled,      // CAN, SUB or ESC ended it (that byte is not part of it)
    NotCsi,         // ESC started something else (that byte is not part of it)
};

struct CsiScan {
    CsiPhase phase = CsiPhase::Escape;
    qsizetype at = 1;    // next byte to read, counted from the ESC
    int separators = 0;  // ':' and ';' among the parameters: libvterm counts both
    bool leader = false;
    bool intermediates = false;
    char final = 0;
};

constexpr int csiMaxParameters = 16;    // libvterm's CSI_ARGS_MAX
constexpr qsizetype csiMaxLength = 4096;  // longer sequences are dropped, not held

// Reads on from scan.at through the sequence d[0 .. n), d[0] being its ESC,
// and stops at its end (scan.at is then one past its last byte) or at n.
void csiScan(CsiScan &scan, const char *d, qsizetype n);
bool csiEnded(const CsiScan &scan);
bool csiTooLong(const CsiScan &scan);
// REP: repeat the last printed character.
bool csiIsRepeat(const CsiScan &scan);

// What libvterm gets in place of the over-long ended sequence d[0 .. n): an
// SGR split into several at its top-level parameters, any other sequence cut
// to its first 16 parameters.
QByteArray csiRewrite(const CsiScan &scan, const char *d, qsizetype n);

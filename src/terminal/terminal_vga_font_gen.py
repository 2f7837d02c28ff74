#!/usr/bin/env python3
"""Writes terminal_vga_font.cpp: the 8x16 VGA glyphs and the code-point index.

Source: the *-VGA16.psf.gz fonts of Debian's console-setup-linux package
(PSF1 fonts with Unicode tables, all made from u_vga16.bdf; see README.md in
this folder for the licence). A font's Unicode table also lists stand-ins: a
glyph drawn for one character and borrowed by others (Uni2 draws the double
box lines with the single ones). A code point therefore takes the glyph of the
first font that draws it as its own, Uni2-VGA16 first, and a stand-in only
when no font has its own. Run it again only when the glyph selection below
changes:

    python3 terminal_vga_font_gen.py /usr/share/consolefonts > terminal_vga_font.cpp
"""
import collections
import glob
import gzip
import os
import struct
import sys
import unicodedata

# The IBM PC shows these pictures for the control bytes 0x01-0x1F and 0x7F;
# a BBS screen uses them as graphics, so they must have glyphs.
CONTROL_PICTURES = [
    0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB,
    0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195,
    0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190,
    0x221F, 0x2194, 0x25B2, 0x25BC, 0x2302,
]

# Ranges taken from the font wherever it has a glyph.
RANGES = [
    (0x00A0, 0x00FF),  # Latin-1
    (0x0100, 0x017F),  # Latin Extended-A
    (0x0370, 0x03FF),  # Greek
    (0x0400, 0x04FF),  # Cyrillic
    (0x2000, 0x206F),  # general punctuation
    (0x2190, 0x21FF),  # arrows
    (0x2200, 0x22FF),  # mathematical operators
    (0x2300, 0x23FF),  # technical (house, corner pieces)
    (0x2460, 0x24FF),  # circled letters and digits
    (0x2500, 0x257F),  # box drawing
    (0x2580, 0x259F),  # blocks
    (0x25A0, 0x25FF),  # geometric shapes
    (0x2600, 0x26FF),  # card suits, faces, notes
    (0xFFFD, 0xFFFD),
]

# Every character of the European DOS and ISO 8859 code pages that a host may
# send, wherever the fonts draw it: the Romanian, Welsh and Irish letters, the
# Latin-2 accents, the euro and numero signs.
CODE_PAGES = ['cp437', 'cp737', 'cp775', 'cp850', 'cp852', 'cp855', 'cp857', 'cp858',
              'cp860', 'cp861', 'cp863', 'cp865', 'cp866', 'cp869', 'koi8_r', 'koi8_u',
              'iso8859_1', 'iso8859_2', 'iso8859_3', 'iso8859_4', 'iso8859_5', 'iso8859_7',
              'iso8859_9', 'iso8859_10', 'iso8859_13', 'iso8859_14', 'iso8859_15', 'iso8859_16']

# Code points that draw like another one although the font may have its own.
ALIASES = {0x2612: ord('x'), 0x2718: ord('x'), 0x2611: ord('v'), 0x2610: ord('.'),
           0x25BA: 0x25B6, 0x25C4: 0x25C0, 0x25C8: 0x2666, 0xFFFD: 0x2666, 0x00A0: ord(' '), 0x202F: ord(' ')}
ALIASES.update({c: ord(' ') for c in range(0x2000, 0x200B)})
# The ohm, kelvin and angstrom signs are the letters; a ballot X is an x.
ALIASES.update({0x2126: 0x03A9, 0x212A: ord('K'), 0x212B: 0x00C5, 0x2717: ord('x')})
# Greek and Cyrillic capitals that look like Latin ones use the Latin glyph.
ALIASES.update({0x0391 + i: ord(c) for i, c in enumerate('AB\0\0EZH\0IK\0MN\0OP') if c != '\0'})
ALIASES.update({0x03A4: ord('T'), 0x03A5: ord('Y'), 0x03A7: ord('X')})
ALIASES.update({0x0410: ord('A'), 0x0412: ord('B'), 0x0415: ord('E'), 0x041A: ord('K'),
                0x041C: ord('M'), 0x041D: ord('H'), 0x041E: ord('O'), 0x0420: ord('P'),
                0x0421: ord('C'), 0x0422: ord('T'), 0x0425: ord('X'), 0x0405: ord('S'),
                0x0406: ord('I'), 0x0408: ord('J')})


def read_psf1(path):
    """Code point -> (bitmap, own): own is false for a stand-in, a code point
    listed after the one the glyph was drawn for."""
    data = gzip.open(path).read() if path.endswith('.gz') else open(path, 'rb').read()
    if data[0:2] != b'\x36\x04':
        sys.exit('not a PSF1 font: ' + path)
    mode, height = data[2], data[3]
    if height != 16:
        sys.exit('need an 8x16 font, this one is 8x%d' % height)
    count = 512 if mode & 1 else 256
    glyphs = [data[4 + i * 16:4 + (i + 1) * 16] for i in range(count)]
    if not mode & 2:
        sys.exit('the font has no Unicode table')
    table, pos = {}, 4 + count * 16
    for index in range(count):
        in_sequence, first = False, True
        while True:
            (code,) = struct.unpack_from('<H', data, pos)
            pos += 2
            if code == 0xFFFF:
                break
            if code == 0xFFFE:
                in_sequence = True
            elif not in_sequence:
                if code not in table or (first and not table[code][1]):
                    table[code] = (glyphs[index], first)
                first = False
    return table


def box_light_equivalent(code):
    """Heavy, dashed and rounded box pieces draw with the light piece of the same shape."""
    name = unicodedata.name(chr(code), '')
    if not any(word in name for word in ('HEAVY', 'DASH', 'ARC')):
        return None
    words = name.replace('BOX DRAWINGS ', '').split()
    drop = {'LIGHT', 'HEAVY', 'ARC', 'DASH', 'DOUBLE', 'TRIPLE', 'QUADRUPLE'}
    shape = ' '.join(w for w in words if w not in drop)
    try:
        return ord(unicodedata.lookup('BOX DRAWINGS LIGHT ' + shape))
    except KeyError:
        return None


def cp437_graphics():
    """The characters a PC screen shows for the bytes 0x01-0xFE."""
    high = [ord(bytes([b]).decode('cp437')) for b in range(0x80, 0xFF)]
    return CONTROL_PICTURES[:31] + list(range(0x20, 0x7F)) + [0x2302] + high


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else '/usr/share/consolefonts'
    others = sorted(f for f in glob.glob(os.path.join(folder, '*-VGA16.psf.gz'))
                    if not f.endswith('/Uni2-VGA16.psf.gz'))
    own, stand_in = {}, {}
    for path in [os.path.join(folder, 'Uni2-VGA16.psf.gz')] + others:
        for code, (bitmap, is_own) in read_psf1(path).items():
            (own if is_own else stand_in).setdefault(code, bitmap)
    font = dict(stand_in)
    font.update(own)
    wanted = set(range(0x20, 0x7F)) | set(CONTROL_PICTURES)
    wanted |= {ord(bytes([b]).decode('cp437')) for b in range(0x80, 0x100)}
    for first, last in RANGES:
        wanted |= {c for c in range(first, last + 1) if c in font}
    for page in CODE_PAGES:
        wanted |= {ord(ch) for ch in bytes(range(0x80, 0x100)).decode(page, 'ignore') if ord(ch) in font}
    wanted |= set(ALIASES)

    def bitmap_of(code):
        if code in ALIASES:
            return font.get(ALIASES[code])
        light = box_light_equivalent(code) if 0x2500 <= code <= 0x257F else None
        if light is not None and light in font:
            return font[light]
        return font.get(code)

    glyphs, index_of, codes = [], {}, []
    for code in range(0x20, 0x7F):  # printable ASCII: index = code point - 0x20
        bitmap = font[code]
        index_of.setdefault(bitmap, len(glyphs))
        glyphs.append(bitmap)
        codes.append((code, len(glyphs) - 1))
    missing = []
    for code in sorted(wanted - set(range(0x20, 0x7F))):
        bitmap = bitmap_of(code)
        if bitmap is None:
            missing.append(code)
            continue
        if bitmap not in index_of:
            index_of[bitmap] = len(glyphs)
            glyphs.append(bitmap)
        codes.append((code, index_of[bitmap]))
    if any(c in missing for c in CONTROL_PICTURES):
        sys.exit('font lacks CP437 pictures: %s' % missing)
    # Every CP437 graphic needs a glyph of its own; only NBSP (0xFF) draws as a space.
    graphics = cp437_graphics()
    glyph_of = dict(codes)
    uses = collections.Counter(glyph_of[c] for c in graphics)
    shared = [c for c in graphics if uses[glyph_of[c]] > 1]
    if shared:
        sys.exit('CP437 graphics share glyphs: %s' % ' '.join('U+%04X' % c for c in shared))
    codes.sort()

    out = sys.stdout
    out.write('// Generated by terminal_vga_font_gen.py from the VGA16 console fonts of console-setup;\n')
    out.write('// do not edit by hand.\n')
    out.write('#include "terminal/terminal_vga_font.h"\n\n')
    out.write('const unsigned char vgaGlyphs[%d][16] = {\n' % len(glyphs))
    for bitmap in glyphs:
        out.write('    {' + ','.join('0x%02x' % b for b in bitmap) + '},\n')
    out.write('};\nconst int vgaGlyphCount = %d;\n\n' % len(glyphs))
    out.write('const VgaCode vgaCodes[%d] = {\n' % len(codes))
    for i in range(0, len(codes), 6):
        out.write('    ' + ' '.join('{0x%04x, %d},' % c for c in codes[i:i + 6]) + '\n')
    out.write('};\nconst int vgaCodeCount = %d;\n' % len(codes))
    sys.stderr.write('%d glyphs, %d code points\n' % (len(glyphs), len(codes)))


if __name__ == '__main__':
    main()

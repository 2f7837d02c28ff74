#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets that need no peer program: escape
streams for the terminal, Telnet negotiations, TFTP exchanges, settings files and
BBS lists.
The transfer receivers' seeds are recorded from real senders by record_transfers.py.

    fuzz/make_seeds.py            # (re)writes fuzz/corpus/{terminal,telnet,tftp,config_import,bbslist,
                                  #   sync_file,xmodem_after_cancel}
"""

import json
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ESC = b"\x1b"
CSI = ESC + b"["


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


# --- terminal: programs of the driver, records of operation, length and
# payload (operation 0 is host output); the first six bytes are also read as
# the settings, so the first record is a short one that carries them.

def program(stream, ansi_bbs=False, columns=80, rows=24):
    # Operation 0 (or 5, "configure", for the BBS settings), 4 bytes: scrollback
    # 20, font size 12, the grid; printed, they are only "P" among controls.
    head = bytes([0b101 if ansi_bbs else 0, 4, 20, 6, columns, rows])
    records = b"".join(bytes([0, len(stream[i:i + 255])]) + stream[i:i + 255]
                       for i in range(0, len(stream), 255))
    return head + records


def cup(row, column):
    return CSI + b"%d;%dH" % (row, column)


def vt_screens():
    """Screens like those of a VT100 test program: alignment, a frame drawn by
    cursor movement, origin mode, scroll regions, 132 columns, autowrap, line
    attributes, insert and delete."""
    out = CSI + b"?3l" + CSI + b"2J" + ESC + b"#8"
    out += CSI + b"9;10H" + CSI + b"1J" + CSI + b"18;60H" + CSI + b"0J" + CSI + b"1K"
    out += CSI + b"H"
    for column in range(1, 81):
        out += cup(1, column) + b"*" + cup(24, column) + b"*"
    for row in range(2, 24):
        out += cup(row, 1) + b"+" + CSI + b"C" + ESC + b"D" + cup(row, 80) + b"+" + ESC + b"M"
    frame = out
    scroll = CSI + b"?6h" + CSI + b"5;15r" + CSI + b"H"
    for line in range(30):
        scroll += b"line %d of the region\r\n" % line
    scroll += ESC + b"M" * 3 + CSI + b"?6l" + CSI + b"r" + CSI + b"24;1H"
    wide = CSI + b"?3h" + CSI + b"?7h" + b"".join(b"%d" % (i % 10) for i in range(140))
    wide += CSI + b"?7l" + b"X" * 150 + CSI + b"?7h" + CSI + b"?3l"
    lines = (cup(3, 1) + ESC + b"#6" + b"double width" + cup(5, 1) + ESC + b"#3" + b"top half"
             + cup(6, 1) + ESC + b"#4" + b"bottom half" + cup(7, 1) + ESC + b"#5" + b"single")
    editing = (cup(10, 1) + b"ABCDEFGHIJ" + cup(10, 3) + CSI + b"4@" + CSI + b"2P" + CSI + b"4h"
               + b"ins" + CSI + b"4l" + CSI + b"3L" + CSI + b"2M" + CSI + b"5X" + CSI + b"2K"
               + ESC + b"7" + cup(20, 40) + ESC + b"8" + CSI + b"c" + CSI + b"6n" + CSI + b"5n"
               + ESC + b"(0lqqqk\r\nx   x\r\nmqqqj" + ESC + b"(B" + ESC + b"H" + CSI + b"3g" + b"\tTab")
    return {"vt-frame": frame, "vt-scroll-region": scroll, "vt-132-autowrap": wide,
            "vt-line-attributes": lines, "vt-editing": editing}


def recorded(command):
    """What a program prints on an 80x24 terminal, from `script`'s pseudo-terminal
    (its input held open, so that full-screen programs run until their timeout)."""
    env = dict(os.environ, TERM="xterm-256color", LC_ALL="C.UTF-8")
    script = subprocess.Popen(["script", "-qefc", "stty cols 80 rows 24; " + command, "/dev/null"],
                              env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    output = script.stdout.read()
    script.wait(timeout=30)
    script.stdin.close()
    return output


def sgr_streams():
    palette = b"".join(CSI + b"38;5;%dm%03d " % (i, i) for i in range(0, 256, 7)) + CSI + b"0m\r\n"
    truecolor = b"".join(CSI + b"38;2;%d;%d;%d;48;2;%d;%d;%dm#" % (i, 255 - i, 128, 255 - i, i, 64)
                         for i in range(0, 256, 16)) + CSI + b"m\r\n"
    styles = (CSI + b"1mbold" + CSI + b"22;2mdim" + CSI + b"3mitalic" + CSI + b"4:3mcurly"
              + CSI + b"58:2::224:175:104mcoloured line" + CSI + b"59;24m" + CSI + b"9mstruck"
              + CSI + b"7mreverse" + CSI + b"5mblink" + CSI + b"8mhidden" + CSI + b"0m"
              + CSI + b"38:5:208mcolon indexed" + CSI + b"38:2::10:20:30mcolon rgb" + CSI + b"m\r\n")
    tools = recorded("ls --color=always -l --time-style=+ /usr/lib/x86_64-linux-gnu | head -n 25; "
                     "printf 'alpha\\nbeta\\n' > /tmp/fuzz-a; printf 'alpha\\ngamma\\n' > /tmp/fuzz-b; "
                     "diff --color=always -u /tmp/fuzz-a /tmp/fuzz-b; "
                     "grep --color=always -n 'root' /etc/passwd; rm -f /tmp/fuzz-a /tmp/fuzz-b")
    return {"sgr-palette": palette, "sgr-truecolor": truecolor, "sgr-styles": styles,
            "sgr-tools": tools[:6000]}


def full_screen_streams():
    top = recorded("timeout -s INT 1 top -d 0.3")
    less = recorded("timeout 1 less -R /etc/services")
    return {"screen-top": top[:7000], "screen-less": less[:7000]}


def sixel():
    """A small picture: raster size, two colour systems, repeats, carriage
    returns and new bands."""
    body = b'"1;1;24;12#0;2;100;0;0#1;2;0;100;0#2;1;120;50;100'
    for band in range(2):
        body += b"#0!8~#1!8N#2!8?$#1" + b"@ABCDEFGH" * 2 + b"-"
    return {"sixel-bands": ESC + b"Pq" + body + ESC + b"\\" + b"after\r\n",
            "sixel-c1": b"\xc2\x90" + b"0;1;0q#3;2;0;0;100!30~-!30~" + ESC + b"\\"}


def ansi_art():
    """CP437 art as a BBS shows it: double-line frame, shading, ice colours."""
    art = CSI + b"0;1;44m" + CSI + b"2J" + CSI + b"H"
    art += b"\xc9" + b"\xcd" * 30 + b"\xbb\r\n"
    art += b"\xba" + CSI + b"33m   C O R V A S O   B B S      " + CSI + b"37m\xba\r\n"
    art += b"\xc8" + b"\xcd" * 30 + b"\xbc\r\n" + CSI + b"0m"
    for row, colour in enumerate(b"1234567"):
        art += CSI + b"3%c;4%cm" % (colour, b"0123456"[row]) + b"\xb0\xb1\xb2\xdb" * 6
        art += CSI + b"5;1m\xdc\xdf" + CSI + b"0m" + CSI + b"5C" + b"\xc4\xc5\xb3\r\n"
    art += CSI + b"s" + CSI + b"10;10H" + b"\xda\xc4\xbf" + CSI + b"u" + CSI + b"0m"
    art += b"\x1a" + b"SAUCE00" + b" " * 20
    return {"ansi-art": art}


def unicode_and_oscs():
    return {"unicode": ("wide 一二三 emoji 😀 combining é̂ box ━█ rtl שלום\r\n".encode()
                        + ESC + b"]0;a title\x07" + ESC + b"]2;other title" + ESC + b"\\"
                        + ESC + b"]8;;http://example.invalid/\x07link" + ESC + b"]8;;\x07"
                        + CSI + b"?2004h" + CSI + b"?1049h" + b"alternate" + CSI + b"?1049l"
                        + CSI + b"?1000h" + CSI + b"?1006h" + CSI + b"2 q" + CSI + b"?25l")}


def known_crashes():
    """libvterm 0.3.3 writes past its 16 parameters: the SGR of modern tools, a
    bare run of separators, private modes, DA and a cursor position."""
    sequences = [CSI + b";" * 16 + b"m",
                 CSI + b"38:2:59:66:97;48:2:36:40:59;58:2:224:175:104;4:3m",
                 CSI + b"?" + b";".join([b"1"] * 17) + b"h",
                 CSI + b">" + b";".join([b"1"] * 17) + b"c",
                 CSI + b";".join([b"1"] * 18) + b"H"]
    for index, sequence in enumerate(sequences):
        folder = os.path.join(HERE, "crashes", "terminal")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "csi-over-16-parameters-%d" % index), "wb") as out:
            out.write(program(sequence + b"text after\r\n"))


def terminal():
    known_crashes()
    streams = {}
    for part in (vt_screens(), sgr_streams(), full_screen_streams(), sixel(), unicode_and_oscs()):
        streams.update(part)
    for name, stream in streams.items():
        write("terminal", name, program(stream))
    for name, stream in ansi_art().items():
        write("terminal", name, program(stream, ansi_bbs=True))


# --- Telnet: what servers send, after a framing byte (0: one chunk).

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, TTYPE, NAWS, LINEMODE = 0, 1, 3, 24, 31, 34


def telnet():
    def cmd(*values):
        return bytes(values)
    login = (cmd(IAC, DO, TTYPE, IAC, DO, NAWS, IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, LINEMODE)
             + cmd(IAC, SB, TTYPE, 1, IAC, SE) + b"Debian GNU/Linux 12\r\n\r\nlogin: ")
    binary = (cmd(IAC, DO, BINARY, IAC, WILL, BINARY) + b"data \xff\xff escaped\r\0cr nul\r\n"
              + cmd(IAC, 241, IAC, 249, IAC, 242) + b"after nop ga dm")
    refusals = b"".join(cmd(IAC, verb, option) for option in (5, 24, 31, 39, 200)
                        for verb in (DO, DONT, WILL, WONT)) + b"text"
    subneg = (cmd(IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE) + cmd(IAC, SB, TTYPE, 1) + b"\xff\xff"
              + cmd(IAC, SE) + cmd(IAC, SB, 39, 1, 0) + b"USER" + cmd(IAC, SE) + b"text")
    write("telnet", "login", b"\x00" + login)
    write("telnet", "login-bytewise", b"\x01" + login)
    write("telnet", "binary", b"\x03" + binary)
    write("telnet", "refusals", b"\x00" + refusals)
    write("telnet", "subnegotiations", b"\x05" + subneg)


# --- TFTP: datagrams of a client, each a 16-bit length and its bytes.

def tftp():
    def datagrams(*packets, overwrite=False):
        return bytes([0x80 if overwrite else 0]) + b"".join(struct.pack(">H", len(p)) + p for p in packets)

    def request(opcode, name, mode=b"octet", *options):
        return struct.pack(">H", opcode) + name + b"\0" + mode + b"\0" + b"".join(o + b"\0" for o in options)

    def ack(block):
        return struct.pack(">HH", 4, block)

    def data(block, payload):
        return struct.pack(">HH", 3, block) + payload

    write("tftp", "read-small", datagrams(request(1, b"small.txt"), ack(1)))
    write("tftp", "read-blocks", datagrams(request(1, b"blocks.bin"), ack(1), ack(1), ack(2), ack(3)))
    write("tftp", "read-blksize", datagrams(request(1, b"sub/inner.txt", b"octet", b"blksize", b"1428"),
                                           ack(0), ack(1)))
    write("tftp", "write-two-blocks", datagrams(request(2, b"up.bin"), data(1, b"u" * 512), data(2, b"end")))
    write("tftp", "write-blksize", datagrams(request(2, b"up.bin", b"OCTET", b"blksize", b"8", b"tsize", b"10"),
                                            data(1, b"12345678"), data(2, b"90"), overwrite=True))
    write("tftp", "refused", datagrams(request(1, b"../etc/passwd"), request(2, b"/tmp/x"),
                                       request(1, b"small.txt", b"netascii"), struct.pack(">HH", 5, 0) + b"err\0"))
    write("tftp", "error-mid-write", datagrams(request(2, b"e.bin"), data(1, b"x" * 512),
                                               struct.pack(">HH", 5, 3) + b"disk full\0"))


# --- Settings import: a framing byte (low bits: .json .csv .txt .xml) and a file.

def config_import():
    sessions = [{"id": "s1", "name": "router", "host": "192.0.2.10", "protocol": "SSH", "port": 22,
                 "username": "admin", "folder": "Lab"},
                {"id": "s2", "name": "bbs", "host": "bbs.example.invalid", "protocol": "Telnet", "port": 23,
                 "ansiBbs": True, "loginScript": "expect login:\nsend guest"}]
    commands = [{"id": "c1", "name": "uptime", "text": "uptime\\r"}]
    bars = [{"id": "b1", "name": "Main", "buttons": [{"command": "c1"}]}]
    document = {"schema": 1, "sessions": sessions, "commands": commands, "buttonBars": bars,
                "global": {"tftpPort": 1069, "scrollback": 5000},
                "folders": ["Lab", "Lab/Core"], "snapshots": [{"name": "day", "workspace": {"tabs": [
                    {"session": sessions[0]}]}}]}
    write("config_import", "export.json", b"\x00" + json.dumps(document, indent=1).encode())
    write("config_import", "replace.json", b"\x80" + json.dumps({"schema": 1, "sessions": sessions[:1]}).encode())
    xml = b'<?xml version="1.0" encoding="UTF-8"?>\n<corvaso-settings version="1">\n'
    for key in ("schema", "sessions", "commands"):
        xml += b'<category name="%s">%s</category>\n' % (
            key.encode(), json.dumps({"value": document[key]}).replace("&", "&amp;").replace("<", "&lt;").encode())
    xml += b"</corvaso-settings>\n"
    write("config_import", "export.xml", b"\x03" + xml)
    write("config_import", "rows.csv", b"\x01# name,host,protocol,port,username,folder\n"
          b"web,198.51.100.7,SSH,2222,deploy,Servers\nconsole,10.0.0.1\n")
    write("config_import", "rows.txt", b"\x02switch, core\t10.1.1.1\tTelnet\t23\t\tNet\n")


# --- BBS lists: a framing byte (high bit: no warnings collected) and a list.

def bbslist():
    every_type = os.path.join(HERE, "..", "tests", "app", "bbslist", "every-type.lst")
    with open(every_type, "rb") as source:
        write("bbslist", "every-type.lst", b"\x00" + source.read())
    write("bbslist", "crlf-and-comments.lst", b"\x80; comment\r\n# another\r\n[Board One]\r\n"
          b"connectiontype = telnet\r\n ADDRESS = one.example \r\nPort=99999\r\n\r\n"
          b"[Board One]\r\nAddress=dup.example\r\n[]\r\nAddress=nameless.example\r\n")
    write("bbslist", "refused.lst", b"\x00[Modem]\nConnectionType=Modem\nAddress=5551234\n"
          b"[Option]\nAddress=-oProxyCommand=x\n[Empty]\nPort=23\n=no key\nkey without equals\n"
          b"[Unclosed\nAddress=x.example\n")
    write("bbslist", "utf8-and-reversed.lst", "\x00[Bücher BBS ☺]\nConnectionType=RLogin Reversed\n"
          "Address=bücher.example\nUsername=geheim\nPassword=gast\nComment=Grüße\n"
          "[Port edge]\nConnectionType=SSH (No Auth)\nAddress=edge.example\nPort=65535\n"
          "[Port zero]\nConnectionType=Raw\nAddress=zero.example\nPort=0\n".encode())


# --- sync_file: a framing byte (high bit: the profile synced before; low bits: hours
# its clock moves on), then a sync file. Stamps are written as text, so that their
# exact digits (and forms JSON allows but no double holds) reach the reader.

def sync_file():
    session = "session:5e551011-0000-4000-8000-000000000001"
    command = "command:c0441a4d-0000-4000-8000-000000000002"

    def document(items, tombstones="{}"):
        body = ",".join('"%s":%s' % (key, item) for key, item in items)
        return ('{"format":"corvaso-sync","version":1,"items":{%s},"tombstones":%s,'
                '"written":"2025-12-06T05:46:40Z","by":"elsewhere"}' % (body, tombstones)).encode()

    def item(modified, data, stamps=None):
        text = '{"modified":%s,"data":%s' % (modified, json.dumps(data))
        if stamps is not None:
            text += ',"stamps":%s' % stamps
        return text + "}"

    host = {"name": "S", "host": "file.example", "keymap": "F5\tDisable\nF7\tDisable"}
    write("sync_file", "last-version.json", b"\x00" + document([(session, item("1765000000000", host))]))
    write("sync_file", "stamped.json", b"\x80" + document(
        [(session, item("1765000000500", host,
                        '{"*":1765000000000,"host":1765000000500,"keymap":{"ids":["F5","F7"],'
                        '"at":[1765000000000,1765000000400],"gone":{"F6":1765000000300},"order":1765000000400}}')),
         (command, item("1765000000000", {"label": "C", "type": "Menu", "value": "paste"}))],
        '{"folder:Work":1765000000200}'))
    for name, stamp in (("beyond-doubles", "9007199254740993"), ("exponent", "1e17"), ("huge", "1e300"),
                        ("int64-max", "9223372036854775807"), ("past-int64", "9223372036854775808"),
                        ("negative", "-5"), ("fraction", "1765000000000.5"), ("text", '"1765000000000"'),
                        ("mark", "true")):
        write("sync_file", name + ".json", b"\x81" + document(
            [(session, item(stamp, host, '{"*":%s,"keymap":{"ids":["F5","F7"],"at":[%s,0],"order":%s}}'
                            % (stamp, stamp, stamp)))],
            '{"%s":%s}' % (command, stamp)))
    write("sync_file", "not-ours.json", b"\x00" + b'{"format":"other","items":[]}')
# --- Xmodem after a cancel: a framing byte (high bit: 1K blocks), the cut into the
# target's own block 2, then what came after the cancel.

def xmodem_block(number, size):
    data = bytes((i * 7 + number) & 0xff for i in range(size))
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xffff
    return bytes([1 if size == 128 else 2, number, 255 - number]) + data + struct.pack(">H", crc)


def xmodem_after_cancel():
    prompt = b"\r\nready$ "
    for framing, size in ((0x00, 128), (0x80, 1024), (0x05, 128), (0x83, 1024)):
        whole = xmodem_block(2, size)
        cut = 60 % len(whole)
        name = "%d-%d-" % (size, framing & 0x7f)
        write("xmodem_after_cancel", name + "rest-then-prompt", bytes([framing, cut]) + whole[cut:] + prompt)
        write("xmodem_after_cancel", name + "rest-repeated", bytes([framing, cut]) + whole[cut:] + whole + prompt)
        write("xmodem_after_cancel", name + "two-eots", bytes([framing, 0]) + b"\x04\x04" + prompt)
        write("xmodem_after_cancel", name + "start-then-text", bytes([framing, 0]) + b"\x01HELLO\x01\x02\xfd" + prompt)
        write("xmodem_after_cancel", name + "sender-cancel", bytes([framing, 0]) + b"\x18" * 10 + b"\x08" * 10 + prompt)


if __name__ == "__main__":
    terminal()
    telnet()
    tftp()
    config_import()
    bbslist()
    sync_file()
    xmodem_after_cancel()

#!/usr/bin/env python3
"""Records what real senders put on the line (lrzsz's sz, sx and sb, gkermit -s)
while a real receiver answers them, as seeds for the receivers' fuzz targets.

    fuzz/record_transfers.py      # (re)writes fuzz/corpus/{zmodem,xmodem,kermit}
"""

import os
import random
import selectors
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def relay(sender, receiver, sender_dir, receiver_dir, limit=20.0):
    """Runs both programs, joined stdout to stdin both ways; returns the sender's bytes."""
    send = subprocess.Popen(sender, cwd=sender_dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    receive = subprocess.Popen(receiver, cwd=receiver_dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    routes = {send.stdout.fileno(): receive.stdin, receive.stdout.fileno(): send.stdin}
    selector = selectors.DefaultSelector()
    for fd in routes:
        selector.register(fd, selectors.EVENT_READ)
    recorded = bytearray()
    deadline = time.monotonic() + limit
    open_fds = set(routes)
    while open_fds and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=0.2):
            chunk = os.read(key.fd, 65536)
            if not chunk:
                selector.unregister(key.fd)
                open_fds.discard(key.fd)
                continue
            if key.fd == send.stdout.fileno():
                recorded += chunk
            try:
                routes[key.fd].write(chunk)
                routes[key.fd].flush()
            except (BrokenPipeError, ValueError):
                pass
    for process in (send, receive):
        process.kill()
        process.wait()
    return bytes(recorded)


def write(target, name, framing, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(bytes([framing]) + data)


def main():
    generator = random.Random(29)
    with tempfile.TemporaryDirectory() as work:
        files = os.path.join(work, "files")
        os.mkdir(files)
        with open(os.path.join(files, "notes.txt"), "w") as out:
            out.write("".join("line %d of the notes\r\n" % i for i in range(14)))
        with open(os.path.join(files, "data.bin"), "wb") as out:
            # Every byte value, the protocol's own control bytes included.
            out.write(bytes(range(256)) + bytes(generator.randrange(256) for _ in range(1200)))

        def recording(target, name, framing, sender, receiver):
            target_dir = tempfile.mkdtemp(dir=work)
            data = relay(sender, receiver, files, target_dir)
            if not data:
                raise SystemExit("%s recorded nothing" % " ".join(sender))
            write(target, name, framing, data)

        # Framing byte: chunk length in the low bits; high bit: Overwrite (Zmodem),
        # an Xmodem download into a named file (Xmodem).
        recording("zmodem", "sz-two-files", 0x00, ["sz", "notes.txt", "data.bin"], ["rz"])
        recording("zmodem", "sz-escaped-chunks", 0x0d, ["sz", "-e", "notes.txt"], ["rz"])
        recording("zmodem", "sz-overwrite", 0x80, ["sz", "-y", "data.bin"], ["rz", "-y"])
        recording("xmodem", "sx-crc", 0x80, ["sx", "notes.txt"], ["rx", "-c", "out.txt"])
        recording("xmodem", "sx-1k-chunks", 0x80 | 0x31, ["sx", "-k", "data.bin"], ["rx", "-c", "out.bin"])
        recording("xmodem", "sb-batch", 0x00, ["sb", "notes.txt", "data.bin"], ["rb"])
        recording("xmodem", "sb-1k-chunks", 0x07, ["sb", "-k", "data.bin"], ["rb"])
        recording("kermit", "gkermit-two-files", 0x00, ["gkermit", "-s", "notes.txt", "data.bin"], ["gkermit", "-r"])
        recording("kermit", "gkermit-text-chunks", 0x0b, ["gkermit", "-T", "-s", "notes.txt"], ["gkermit", "-r"])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small inputs that take each target down its main paths: good
transfers, a NAK, a cut file, typical command lines and replies. Run it
again after changing a target's input layout."""
import os
import struct
import zlib

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def block(number, data, size):
    data = data.ljust(size, b"\x1a" if size == 128 and number else b"\x00")
    start = b"\x01" if size == 128 else b"\x02"
    return start + bytes([number & 0xFF, 255 - (number & 0xFF)]) + data + struct.pack(">H", crc16(data))


def header(name, length):
    return block(0, name + b"\x00" + str(length).encode() + b"\x00", 128)


def pieces(*parts):
    out = b""
    for p in parts:
        assert len(p) < 2048
        out += struct.pack("<H", len(p)) + p
    return out


def write(target, name, data):
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def pattern(n, step, start):
    return bytes((i * step + start) & 0xFF for i in range(n))


ACK, NAK, CAN, EOT, C = b"\x06", b"\x15", b"\x18", b"\x04", b"C"
END = block(0, b"", 128)

# Parsers.
for i, text in enumerate([b"=0000abcd>", b"0x1F", b"  \tffffffffff", b"0xg", b"12345678",
                          b"\x00\x00\x10\x00\x21\x03ms"]):
    write("hex_number", f"seed{i}", text)
write("block0", "header", header(b"test.bin", 1500)[3:131])
write("block0", "end", bytes(128))
write("block0", "built", b"\x00\x00\x05\xdctest.bin")
write("block0", "wide", b"\x00\x01\x00\x00\x80\x04\x16\x80\x01\x00\x2e")
write("field_scanner", "com", b"\x01,/dev/ttyS0,115200")
write("field_scanner", "lan", b"\x02,:192.168.1.10:2101,")
write("field_scanner", "none", b"\x00rest of it")
for i, args in enumerate([
        [b"-port", b"COM", b"-com_port", b"COM1", b"-com_baudrate", b"115200", b"-command", b"#status -o ping"],
        [b"-port", b"lan", b"-com_port", b"192.168.1.10:2101", b"-sendfile", b"./t.bin", b"-dest", b"\\images"],
        [b"-PORT", b"USB", b"-com_port", b"ttyACM0", b"-getfile", b"\\a\\b.bin", b"-dest", b"./", b"-force", b"TRUE",
         b"-timeout", b"-1"],
        [b"-help"], [b"-port"], [b"-bogus", b"x"]]):
    write("options", f"seed{i}", b"\x00".join(args))
write("timeout_force", "true", b"\x11\x05\x01\x02\x03\x04\x05TRUE")
write("timeout_force", "false", b"\x42\x0b" + bytes(range(11)) + b"false")
write("timeout_force", "digits", b"\x20\x03\x09\x09\x09 -60000")
digest = pattern(16, 29, 3)
qz = b".QZp" + bytes(12) + digest + bytes(32)
write("package_header", "match", bytes([len(qz)]) + qz + b"=" + digest.hex().encode() + b">")
write("package_header", "upper", bytes([len(qz)]) + qz + b"=" + digest.hex().upper().encode() + b">")
write("package_header", "identity", b"\x03.qz\"voduro01\",\"(c) Vornakite\",\"11.02.05\">")
write("package_header", "rarore", b"\x00\"rarore01\",\"x\">")
for i, text in enumerate(["/tmp/dir/file.bin", "\\images\\test.bin", "name", "a.b.c", "dir/", ".hidden",
                          "x" * 300 + "/y"]):
    write("path", f"seed{i}", text.encode())
write("text_conversion", "utf8", "Жук.bin ✓ 😀".encode())
write("text_conversion", "invalid", b"\xff\xc3(\xed\xa0\x80\xf4\x90\x80\x80abc")

# The YMODEM receiver: the host speaks first ("C"), so the first piece is
# empty.
data = pattern(300, 7, 1)
write("ymodem_receive", "one_block", pieces(b"", header(b"f.bin", 300), block(1, data, 1024), EOT, END))
write("ymodem_receive", "short_blocks",
      pieces(b"", header(b"f.bin", 300), block(1, data[:128], 128), block(2, data[128:256], 128),
             block(3, data[256:], 128), EOT, END))
write("ymodem_receive", "repeat_and_bad_crc",
      pieces(b"", header(b"f.bin", 200), block(1, data[:128], 128), block(1, data[:128], 128),
             block(2, data[128:200], 128)[:-1] + b"\x00", block(2, data[128:200], 128), EOT, END))
write("ymodem_receive", "empty_file", pieces(b"", header(b"e.bin", 0), EOT, END))
write("ymodem_receive", "cut_file", pieces(b"", header(b"f.bin", 2000), block(1, data, 1024), EOT))
write("ymodem_receive", "cancel", pieces(b"", header(b"f.bin", 300), CAN + CAN))

# The YMODEM sender: two bytes of file length, then the device's replies.
write("ymodem_send", "one_block", struct.pack("<H", 300) + pieces(C, ACK + C, ACK, ACK, C, ACK))
write("ymodem_send", "naks",
      struct.pack("<H", 1500) + pieces(C, NAK, ACK + C, NAK, ACK, ACK, NAK, ACK, C, ACK))
write("ymodem_send", "empty", struct.pack("<H", 0) + pieces(C, ACK + C, ACK, ACK + C, ACK))
write("ymodem_send", "cancel", struct.pack("<H", 300) + pieces(C, ACK + C, CAN + CAN))

# direct01, host receives: the host speaks first ("@").
data = pattern(300, 13, 5)
crc = zlib.crc32(data)
write("direct01_receive", "file",
      pieces(b"", b"=%08x>\n" % len(data), data, b"=%08x>\n" % crc))
write("direct01_receive", "progress_frames",
      pieces(b"", b"busy*\n=%08x>\n" % len(data), data[:100], data[100:], b"=%08X>\n" % crc))
write("direct01_receive", "empty", pieces(b"", b"=00000000>\n"))
write("direct01_receive", "refused", pieces(b"", b"File not found!\n"))

# direct01, host sends: two bytes of file length, then the device's replies.
data = pattern(300, 13, 5)
write("direct01_send", "file", struct.pack("<H", 300) + pieces(b"", b"OK>\n", b"=%08x>\n" % zlib.crc32(data)))
write("direct01_send", "wrong_crc", struct.pack("<H", 300) + pieces(b"", b"OK>\n", b"=%08x>\n" % (zlib.crc32(data) ^ 1)))
write("direct01_send", "empty", struct.pack("<H", 0) + pieces(b"", b"OK>\n"))

# The command exchange: capacity byte, limit byte, then the device's frames.
write("exchange", "ok", b"\x40\x01" + pieces(b"", b"OK>\n"))
write("exchange", "progress", b"\x40\x00" + pieces(b"", b"busy 1*\nbusy 2*\nOK>\n", b"late>\n"))
write("exchange", "error", b"\x08\x01" + pieces(b"", b"Write failed!\nnext>\n"))
write("exchange", "noise", b"\x20\x01" + pieces(b"", b">\n*\n\n\x00>\nab!\n"))

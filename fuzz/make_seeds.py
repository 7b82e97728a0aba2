#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (corpus/<target>/).

The inputs follow the formats described at the top of names/fuzz_names.cpp
and read/fuzz_read.cpp. Run it again after changing a format; libFuzzer adds
its own finds to a scratch copy, not to these folders.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
NT = 0x0000000A
FAMILY_9X = 0x80000004


def write(target, name, data):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


# Adapter-name lists: flags byte, version word, list bytes.
def names_input(version, data, refuse=False):
    return bytes([1 if refuse else 0]) + struct.pack("<I", version) + data


def wide(text):
    return text.encode("utf-16-le")


write("names", "9x_alpha_beta", names_input(FAMILY_9X, b"alpha beta\0\0"))
write("names", "9x_empty", names_input(FAMILY_9X, b"\0eth0\0\0"))
write("names", "9x_space_first", names_input(FAMILY_9X, b" eth0\0\0"))
write("names", "9x_two_spaces", names_input(FAMILY_9X, b"eth0  eth1\0\0"))
write("names", "9x_zero_separated", names_input(FAMILY_9X, b"eth0\0eth1\0lo\0\0"))
write("names", "9x_five_names", names_input(FAMILY_9X, b"a b c d e\0\0"))
write("names", "9x_ppp_first", names_input(FAMILY_9X, b"Ppp0 net1\0\0"))
write("names", "9x_all_ppp", names_input(FAMILY_9X, b"pppA PPPB\0\0"))
write("names", "9x_full_buffer", names_input(FAMILY_9X, b"n" * 500))
write("names", "nt_spaces", names_input(NT, wide("my card\0lo\0\0")))
write("names", "nt_above_ff", names_input(NT, wide("\u0165th0\0\0")))
write("names", "nt_full_buffer", names_input(NT, wide("w" * 500)))
write("names", "nt_last_unterminated", names_input(NT, wide("a" * 10 + "\0" + "b" * 489)))
write("names", "major3_top_bit", names_input(0x80000003, wide("eth0\0\0")))
write("names", "refused", names_input(NT, wide("eth0\0\0"), refuse=True))


# Read loop: commands 0 block, 1 read, 2 refuse, 3 reopen (only the byte 3).
def record(captured, header_length=20, wire=None, seconds=1, micros=2):
    header = struct.pack("<IIIIH", seconds, micros, captured,
                         captured if wire is None else wire, header_length)
    header += b"\0" * (header_length - len(header))
    data = bytes((i * 7) & 0xFF for i in range(captured))
    body = header + data
    return body + b"\0" * (-len(body) % 4)


def block(data, mode=0, extra=b""):
    # The mode's operand (how far the reported count is off) follows the bytes.
    return bytes([0, mode]) + struct.pack("<H", len(data)) + data + extra


def read(count):
    return bytes([1, count & 0xFF])


REFUSE = bytes([2])
REOPEN = bytes([3])
# Short enough that every seed fits in the 1024 bytes run.sh allows an input.
three = record(60) + record(42) + record(600)

write("read", "one_block_all", block(three) + read(0))
write("read", "resume_one_by_one", block(three) + read(1) * 4)
write("read", "count_above_block", block(three) + read(5) + read(-1))
write("read", "unaligned_end",  # 18 + 61 = 79 bytes, the next record 80 bytes on
      block(record(60) + record(61, header_length=18)[:79]) + read(2) + read(1) + read(1))
write("read", "refused_receive", REFUSE + read(1) + block(three) + read(-3))
write("read", "timeout_empty", read(1) + read(0))
write("read", "zero_length_record", block(struct.pack("<IIIIH", 0, 0, 0, 0, 0) + b"\0\0") + read(0))
write("read", "record_past_end", block(record(100)[:60]) + read(0))
write("read", "reported_more", block(three, mode=1, extra=b"\x40") + read(0))
write("read", "reported_less", block(three, mode=2, extra=b"\x10") + read(0))
write("read", "reported_whole_buffer",
      block(three, mode=3, extra=struct.pack("<I", 151400)) + read(0))
write("read", "reopen_past_capacity", (block(record(60)) + read(1) + REOPEN) * 5 + read(0))

#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (corpus/<target>/).

The inputs follow the formats described at the top of names/fuzz_names.cpp,
read/fuzz_read.cpp and block_copy/fuzz_block_copy.cpp. Run it again after changing a format; libFuzzer adds
its own finds to a scratch copy, not to these folders.
"""
import pathlib
import struct
import sys

HERE = pathlib.Path(__file__).resolve().parent

# The capture record as packet_driver/capture_record.h lays it out; `--layout`
# prints these, and the test fuzz_seed_layout compares them with the header.
RECORD_HEADER = struct.Struct("<IIIIH")  # seconds, microseconds, captured, wire, header length
ALIGNED_HEADER_LENGTH = 20  # the Linux driver's header length
RECORD_ALIGNMENT = 4
USER_BUFFER_SIZE = 151400  # a live handle's buffer


def record(captured, header_length=ALIGNED_HEADER_LENGTH, wire=None, seconds=1, micros=2):
    header = RECORD_HEADER.pack(seconds, micros, captured,
                                captured if wire is None else wire, header_length)
    header += b"\0" * (header_length - len(header))
    data = bytes((i * 7) & 0xFF for i in range(captured))
    body = header + data
    return body + b"\0" * (-len(body) % RECORD_ALIGNMENT)


if sys.argv[1:] == ["--layout"]:
    print("header_size", RECORD_HEADER.size)
    print("aligned_header_length", ALIGNED_HEADER_LENGTH)
    print("alignment", RECORD_ALIGNMENT)
    print("user_buffer_size", USER_BUFFER_SIZE)
    print("record", record(61, wire=1000, seconds=7, micros=8).hex())
    sys.exit(0)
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
      block(record(60) + record(61, header_length=RECORD_HEADER.size)[:79]) + read(2) + read(1) + read(1))
write("read", "refused_receive", REFUSE + read(1) + block(three) + read(-3))
write("read", "timeout_empty", read(1) + read(0))
write("read", "zero_length_record", block(RECORD_HEADER.pack(0, 0, 0, 0, 0) + b"\0\0") + read(0))
write("read", "record_past_end", block(record(100)[:60]) + read(0))
write("read", "reported_more", block(three, mode=1, extra=b"\x40") + read(0))
write("read", "reported_less", block(three, mode=2, extra=b"\x10") + read(0))
write("read", "reported_whole_buffer",
      block(three, mode=3, extra=struct.pack("<I", USER_BUFFER_SIZE)) + read(0))
write("read", "reopen_past_capacity", (block(record(60)) + read(1) + REOPEN) * 5 + read(0))


# Linux driver's block copy: sink capacity, flags and boundary, frames, slack,
# patches (see block_copy/fuzz_block_copy.cpp). Frames start at 48, after the
# block descriptor; a frame's header is 48 bytes and frames are 16-aligned.
FIRST_FRAME = 48
FRAME_HEADER = 48
NUM_PKTS_AT = 12
NEXT_OFFSET_AT, SNAPLEN_AT, STATUS_AT, MAC_AT, VLAN_TCI_AT, VLAN_TPID_AT = 0, 12, 20, 24, 32, 36
VLAN_VALID, VLAN_TPID_VALID = 1 << 4, 1 << 6


NANOSECONDS, COOKED_SLL, COOKED_SLL2 = 1 << 1, 1 << 2, 2 << 2
ADDRESS_AT = 48  # the frame's sockaddr_ll, after its header


def frames_input(capacity, frames, judge=None, slack=0, patches=(), more_flags=0):
    flags, parameters = (1, judge) if judge else (0, (0, 0))
    flags |= more_flags
    out = struct.pack("<HBII", capacity - 20, flags, *parameters) + bytes([len(frames)])
    for snaplen, wire, seconds, extra in frames:
        data = bytes((seconds * 37 + i) & 0xFF for i in range(snaplen))
        out += struct.pack("<HIIIB", snaplen, wire, seconds, 123456789, extra) + data
    out += struct.pack("<H", slack)
    for at, value in patches:
        out += struct.pack("<HI", at, value)
    return out


def frame_at(frames, k):
    at = FIRST_FRAME
    for snaplen, _, _, extra in frames[:k]:
        at += (FRAME_HEADER + extra + snaplen + 15) & ~15
    return at


five = [(60, 60, 1, 34), (61, 61, 2, 34), (1, 1500, 3, 34), (0, 0, 4, 34), (200, 200, 5, 34)]
hundreds = [(100, 100, s, 34) for s in (1, 2, 3)]
sixties = [(60, 60, s, 34) for s in (1, 2, 3)]
write("block_copy", "whole_frames", frames_input(4096, five))
write("block_copy", "record_waits", frames_input(248, hundreds))
write("block_copy", "cut_to_sink", frames_input(128, [(1500, 1500, 1, 34), (30, 30, 2, 34)]))
write("block_copy", "smallest_sink", frames_input(20, five))
write("block_copy", "judge_refuses_short", frames_input(4096, five, judge=(50, 0)))
write("block_copy", "judge_cuts", frames_input(4096, five, judge=(0, 17)))
write("block_copy", "empty_block", frames_input(4096, []))
write("block_copy", "vlan_tags",
      frames_input(4096, sixties, patches=[
          (frame_at(sixties, 0) + STATUS_AT, VLAN_VALID | VLAN_TPID_VALID),
          (frame_at(sixties, 0) + VLAN_TCI_AT, 10),
          (frame_at(sixties, 0) + VLAN_TPID_AT, 0x88A8),
          (frame_at(sixties, 2) + VLAN_TCI_AT, 0x2011)]))
# Cooked records: a sockaddr_ll (family, IPv4, interface 7, Ethernet, outgoing,
# six address bytes) and a tag the kernel took off, in nanoseconds.
cooked_patches = [(frame_at(sixties, 0) + ADDRESS_AT, 0x00080011),
                  (frame_at(sixties, 0) + ADDRESS_AT + 4, 7),
                  (frame_at(sixties, 0) + ADDRESS_AT + 8, 0x06040001),
                  (frame_at(sixties, 0) + ADDRESS_AT + 12, 0x0000dc02),
                  (frame_at(sixties, 1) + STATUS_AT, VLAN_VALID),
                  (frame_at(sixties, 1) + VLAN_TCI_AT, 10)]
write("block_copy", "cooked_sll",
      frames_input(4096, sixties, patches=cooked_patches, more_flags=NANOSECONDS | COOKED_SLL))
write("block_copy", "cooked_sll2",
      frames_input(100, sixties, patches=cooked_patches, more_flags=COOKED_SLL2))
write("block_copy", "slack_after", frames_input(4096, sixties, slack=1000))
write("block_copy", "snaplen_past_end",
      frames_input(4096, sixties, patches=[(frame_at(sixties, 1) + SNAPLEN_AT, 70000)]))
write("block_copy", "mac_past_end",
      frames_input(4096, sixties, patches=[(frame_at(sixties, 1) + MAC_AT, 0xFFFF)]))
write("block_copy", "next_past_end",
      frames_input(4096, sixties, patches=[(frame_at(sixties, 0) + NEXT_OFFSET_AT, 0x7FFFFFF0)]))
write("block_copy", "no_next_frame",
      frames_input(4096, sixties, patches=[(frame_at(sixties, 1) + NEXT_OFFSET_AT, 0)]))
write("block_copy", "packets_overcounted",
      frames_input(4096, sixties, patches=[(NUM_PKTS_AT, 1000000)]))

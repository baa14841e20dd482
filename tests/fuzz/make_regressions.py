#!/usr/bin/env python3
"""Writes the hand-made inputs in regressions/ (the fuzzer's input layout is told at the top of
ProtocolFuzzer.cpp). Inputs the fuzzer found are kept there too, under names of their own; this
script never touches those."""
import os

def crc(data):
    # CRC-16/GSM: poly 0x1021, init 0, not reflected, result inverted.
    reg = 0
    for b in data:
        reg ^= b << 8
        for _ in range(8):
            reg = ((reg << 1) ^ 0x1021) & 0xFFFF if reg & 0x8000 else (reg << 1) & 0xFFFF
    return ~reg & 0xFFFF

def frame(group, cmd, payload=b'', length=None):
    body = bytes([group, cmd]) + payload
    n = len(body) if length is None else length
    f = bytes([0xAA, 0x55, n & 0xFF, n >> 8]) + body
    c = crc(f[2:])
    return f + bytes([c & 0xFF, c >> 8])

def reads(stream, size=64):
    """The stream as input reports: a length byte, then the report's bytes."""
    return b''.join(bytes([len(stream[i:i + size])]) + stream[i:i + size] for i in range(0, len(stream), size))

def u32(v):
    return v.to_bytes(4, 'little')

def u16(v):
    return v.to_bytes(2, 'little')

def options(start=False, failing_writes=False, link_state=0):
    return bytes([(1 if start else 0) | (2 if failing_writes else 0) | (link_state << 2)])

info = b'MOD-01\0' + b'\x7e' * 9 + b'BOOT1\0\0' + b'BOARD2\0' + b'APP3\0\0\0'
cases = {
    # A linked pedal: a full reply, then one whose payload is 3 bytes.
    'device-info-short-after-full': options(link_state=1) + reads(frame(4, 1, info) + frame(4, 1, b'XYZ')),
    # Export data whose count claims far more than the frame carries.
    'export-data-count-beyond-frame': options() + reads(frame(5, 4, u32(100)) + frame(5, 2, u32(0) + u16(0xFFFF) + b'ab')),
    # Export data shorter than its own header.
    'export-data-shorter-than-header': options() + reads(frame(5, 2, b'\x01')),
    # Offsets where the 32-bit sum and product would wrap.
    'export-data-large-offsets': options() + reads(frame(5, 4, u32(0xFFFFFF00)) + frame(5, 2, u32(0xFFFFFFF0) + u16(0x20) + bytes(0x20))),
    # The largest frame accepted, over many reports.
    'frame-length-1018': options() + reads(frame(6, 1, bytes(1016))),
    # A refused length of 1019 with a second 0xAA among the held bytes.
    'frame-length-1019-resync': options() + reads(bytes([0xAA, 0x55, 0xFB, 0x03, 0xAA, 0x55, 0x02, 0x00, 0x04, 0x01, 0x72, 0xCE])),
    # Length 0, then a length-1 frame (no command byte) cut short.
    'frame-lengths-zero-and-one': options() + reads(bytes([0xAA, 0x55, 0, 0, 1, 2]) + frame(4, 1, length=1)[:-1]),
    # A transfer carried by acknowledgements, with padding between them.
    'transfer-acks-and-noise': options(start=True, link_state=3) + b''.join(bytes([2, 0x5A, 0xA1]) + bytes([3, 0, 0x5A, 0xA2]) for _ in range(30)),
    # A whole transfer acknowledged frame by frame: an empty read lets the start go out, then each
    # acknowledgement is followed by two empty reads (four pumps of the fuzzer's clock) so that its
    # pairing window closes before the next comes. The run reaches Finished, so the invariants about
    # Finished are checked on it.
    'transfer-paced-acks': options(start=True, link_state=3) + bytes([0]) + b''.join(bytes([2, 0x5A, 0xA1, 0, 0]) for _ in range(12)),
    # Writes that fail during a transfer, then late acknowledgements.
    'transfer-failing-writes-late-acks': options(start=True, failing_writes=True, link_state=3) + b''.join(bytes([2, 0x5A, 0xA1]) for _ in range(40)),
    # Replies whose acknowledgement writes fail.
    'reply-ack-write-fails': options(start=True, failing_writes=True, link_state=1) + reads(frame(4, 1, info) * 6),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'regressions')
os.makedirs(here, exist_ok=True)
for name, data in cases.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)

#!/usr/bin/env python3
"""Writes the call tones the engine plays, 16 kHz mono 16-bit PCM WAV, one
cadence each (the engine repeats them). Deterministic.

    python3 tools/sounds/make_tones.py OUT_DIR

    ring.wav         the ring of an incoming call: a soft chime, twice, then
                     quiet (4 s)
    ringback.wav     the far end rings: 425 Hz, 1 s on, 4 s off
    busy.wav         busy: 425 Hz, 0.5 s on, 0.5 s off, three times
    callwaiting.wav  a second call while talking: 425 Hz, 0.4 on, 0.1 off,
                     0.25 on, 0.1 off, 0.15 on, then 14 s off
"""
import math
import os
import sys

from wav16 import write_mono16

RATE = 16000
TONE_HZ = 425.0
TONE_LEVEL = 0.35     # about -9 dBFS
RAMP = 0.005          # seconds of rise and fall: no click at the edges


def cadence(steps):
    """425 Hz bursts and pauses: steps of (seconds, on)."""
    out = []
    w = 2 * math.pi * TONE_HZ / RATE
    ramp = int(RAMP * RATE)
    for seconds, on in steps:
        n = int(round(seconds * RATE))
        if not on:
            out.extend([0.0] * n)
            continue
        for i in range(n):
            edge = min(1.0, i / ramp, (n - 1 - i) / ramp)
            out.append(TONE_LEVEL * edge * math.sin(w * i))
    return out


def chime():
    """Three soft bell notes rising (E5, G#5, B5), twice, in a 4 s cycle."""
    total = int(4.0 * RATE)
    buf = [0.0] * total
    notes = [76, 80, 83]
    for start in (0.0, 0.9):
        for k, note in enumerate(notes):
            f = 440.0 * 2 ** ((note - 69) / 12.0)
            first = int((start + k * 0.12) * RATE)
            count = min(int(0.7 * RATE), total - first)
            attack = int(0.006 * RATE)
            for i in range(count):
                env = (i / attack if i < attack else 1.0) * math.exp(-i / (0.18 * RATE))
                t = 2 * math.pi * f * i / RATE
                buf[first + i] += env * (math.sin(t) + 0.3 * math.sin(2 * t) + 0.08 * math.sin(3 * t))
    top = max(abs(v) for v in buf) or 1.0
    return [v / top * 0.5 for v in buf]


TONES = {
    "ring.wav": chime,
    "ringback.wav": lambda: cadence([(1.0, True), (4.0, False)]),
    "busy.wav": lambda: cadence([(0.5, True), (0.5, False)] * 3),
    "callwaiting.wav": lambda: cadence([(0.4, True), (0.1, False), (0.25, True), (0.1, False), (0.15, True),
                                        (14.0, False)]),
}


def write(path, samples):
    write_mono16(path, samples, RATE)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name, make in TONES.items():
        write(os.path.join(folder, name), make())


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_tones.py OUT_DIR")
    main(sys.argv[1])

#!/usr/bin/env python3
"""Writes the program's default hold music: a quiet, gentle arpeggio over
C - Am - F - G, 30 s, 16 kHz mono 16-bit PCM WAV. Deterministic.

    python3 tools/sounds/make_moh.py OUT.wav
"""
import math
import sys

from wav16 import write_mono16

RATE = 16000
SECONDS = 30.0
BEAT = 0.375          # seconds per arpeggio note (160 notes a minute)
PEAK = 0.22           # about -13 dBFS: quiet behind a voice line

# Each chord lasts two bars of eight notes; MIDI note numbers.
CHORDS = [
    (48, [60, 64, 67, 72, 76, 72, 67, 64]),   # C
    (45, [57, 60, 64, 69, 72, 69, 64, 60]),   # Am
    (41, [53, 57, 60, 65, 69, 65, 60, 57]),   # F
    (43, [55, 59, 62, 67, 71, 67, 62, 59]),   # G
]


def freq(note):
    return 440.0 * 2 ** ((note - 69) / 12.0)


def add_tone(buf, start, length, note, level, decay):
    """A soft bell: a sine with a quiet octave, fast attack, exponential decay."""
    f = freq(note)
    w1 = 2 * math.pi * f / RATE
    w2 = 2 * w1
    attack = int(0.012 * RATE)
    first = int(start * RATE)
    count = min(int(length * RATE), len(buf) - first)
    for i in range(max(0, count)):
        env = (i / attack if i < attack else 1.0) * math.exp(-i / (decay * RATE))
        buf[first + i] += level * env * (math.sin(w1 * i) + 0.18 * math.sin(w2 * i))


def main(path):
    total = int(SECONDS * RATE)
    buf = [0.0] * total
    t = 0.0
    bar = 0
    while t < SECONDS:
        bass, notes = CHORDS[bar // 2 % len(CHORDS)]
        add_tone(buf, t, BEAT * 8, bass, 0.55, 1.4)
        for n in notes:
            add_tone(buf, t, BEAT * 3, n, 0.42, 0.6)
            t += BEAT
        bar += 1
    # Fade in and out over half a second, so that the loop has no click.
    fade = int(0.5 * RATE)
    for i in range(fade):
        g = i / fade
        buf[i] *= g
        buf[total - 1 - i] *= g
    top = max(abs(v) for v in buf) or 1.0
    write_mono16(path, (v / top * PEAK for v in buf), RATE)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_moh.py OUT.wav")
    main(sys.argv[1])

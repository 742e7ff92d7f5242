"""The one WAV writer of the sound generators: mono 16-bit PCM."""
import array
import sys
import wave


def write_mono16(path, values, rate):
    """Writes values in [-1, 1] as 16-bit samples at `rate`."""
    pcm = array.array("h", (int(round(v * 32767)) for v in values))
    if sys.byteorder == "big":
        pcm.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())

#!/usr/bin/env python3
"""Sound against picture in a file made from a flash-and-beep movie.

The movie flashes white for two frames and beeps at 3 kHz for 66 ms every 2 s. Flash times come
from the mean luma of each decoded frame (its own time from the file), beep onsets from a 3 kHz
Goertzel over 10 ms windows in 2 ms steps; each flash is paired with the nearest onset.
Positive = sound after picture. Also printed: how many pairs lie within a frame, frames in the file,
their rate, beep spacing.

usage: avsync.py FILE [--region x,y,w,h] [--each]   (region in pixels of the file's picture; default all;
       --each prints every pair)
"""
import json
import math
import subprocess
import sys

from array import array
import statistics


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=index,codec_type,width,height",
                          "-show_entries", "format=duration", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def frame_times(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "frame=best_effort_timestamp_time", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True).stdout
    return [float(line.split(",")[0]) for line in out.split() if line and line[0].isdigit()]


def lumas(path, region):
    crop = f"crop={region[2]}:{region[3]}:{region[0]}:{region[1]}," if region else ""
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-vsync", "passthrough",
                          "-vf", crop + "scale=32:18,format=gray", "-f", "rawvideo", "-"],
                         capture_output=True, check=True).stdout
    size = 32 * 18
    return [sum(raw[i:i + size]) / size for i in range(0, len(raw) - size + 1, size)]


def sound(path):
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-af", "aresample=async=1:first_pts=0", "-ac", "1", "-ar", "48000",
                          "-f", "f32le", "-"], capture_output=True, check=True).stdout
    return array("f", raw)


def file_start(path):
    # ffmpeg's output starts at the file's start; aresample pads the sound so its first sample is there.
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout.strip()
    return float(out) if out else 0.0


def onsets(samples, rate=48000, freq=3000.0):
    # The 3 kHz bin per 2 ms block at the sample's own phase, so five blocks add up to a 10 ms window.
    step = rate // 500
    w = 2 * math.pi * freq / rate
    cos_t = [math.cos(w * i) for i in range(step)]
    sin_t = [math.sin(w * i) for i in range(step)]
    blocks = []
    for start in range(0, len(samples) - step + 1, step):
        chunk = samples[start:start + step]
        re = sum(x * c for x, c in zip(chunk, cos_t))
        im = sum(x * s for x, s in zip(chunk, sin_t))
        phase = w * start
        blocks.append(complex(re, -im) * complex(math.cos(phase), -math.sin(phase)))
    powers = [abs(sum(blocks[i:i + 5])) ** 2 for i in range(max(0, len(blocks) - 4))]
    if not powers or max(powers) <= 0:
        return []
    threshold = max(powers) * 0.1
    found, last = [], -10.0
    for i, p in enumerate(powers):
        t = i * step / rate + 0.005  # the window's middle
        if p > threshold and t - last > 0.5:
            found.append(t)
        if p > threshold:
            last = t
    return found


def main():
    path = sys.argv[1]
    region = None
    if "--region" in sys.argv:
        region = [int(v) for v in sys.argv[sys.argv.index("--region") + 1].split(",")]
    times = frame_times(path)
    luma = lumas(path, region)
    n = min(len(times), len(luma))
    times, luma = times[:n], luma[:n]
    base, top = statistics.median(luma), max(luma)
    flashes, previous = [], False
    for t, v in zip(times, luma):
        bright = v > base + (top - base) * 0.5
        if bright and not previous:
            flashes.append(t)
        previous = bright
    samples = sound(path)
    start = file_start(path)
    beeps = [t + start for t in onsets(samples)]
    pairs = []
    for f in flashes:
        if beeps:
            b = min(beeps, key=lambda b: abs(b - f))
            if abs(b - f) < 0.9:
                pairs.append((b - f) * 1000)
                if "--each" in sys.argv:
                    print(f"flash at {f:8.3f} s: {(b - f) * 1000:+.0f} ms")
    span = times[-1] - times[0] if n > 1 else 0
    print(f"frames {n}, {n / span if span else 0:.2f} fps over {span:.1f} s; flashes {len(flashes)}, beeps {len(beeps)}")
    if pairs:
        print(f"audio minus video: {len(pairs)} pairs, min {min(pairs):+.0f} ms, median {statistics.median(pairs):+.0f} ms, max {max(pairs):+.0f} ms")
        within = sum(1 for p in pairs if abs(p) <= 1000 / 30)
        print(f"within a frame at 30 fps (33 ms): {within} of {len(pairs)} pairs")
    if len(beeps) > 1:
        d = [b - a for a, b in zip(beeps, beeps[1:])]
        print(f"beeps apart: min {min(d):.3f} s, median {statistics.median(d):.3f} s, max {max(d):.3f} s")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""PSNR of decoded frames against the source, frame by frame in order.
Usage: psnr.py DECODED SOURCE WIDTH HEIGHT. Prints PSNR-Y (from the decoders'
own Y, or the video's Y after FFmpeg's conversion for pictures) and PSNR-RGB,
both from the mean squared error over all frames."""
import subprocess
import sys

import numpy as np


def frames(path, fmt, size):
    cmd = ["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", fmt, "-"]
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE)
    while True:
        b = p.stdout.read(size)
        if len(b) < size:
            break
        yield np.frombuffer(b, np.uint8).astype(np.int32)


def psnr(mse):
    return 10 * np.log10(255.0 ** 2 / mse) if mse > 0 else float("inf")


def measure(dec, src, w, h, fmt, plane):
    size = w * h * 3
    errs = []
    for a, b in zip(frames(dec, fmt, size), frames(src, fmt, size)):
        d = (a[:plane] - b[:plane]) if plane else (a - b)
        errs.append(float(np.mean(d * d)))
    return psnr(np.mean(errs)), len(errs)


def main():
    dec, src, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    y, n = measure(dec, src, w, h, "yuv444p", w * h)
    rgb, _ = measure(dec, src, w, h, "rgb24", 0)
    print(f"frames {n}  PSNR-Y {y:.2f} dB  PSNR-RGB {rgb:.2f} dB")


if __name__ == "__main__":
    main()

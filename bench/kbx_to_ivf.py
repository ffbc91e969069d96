#!/usr/bin/env python3
"""Copies the VP8 frames of a kinobex movie into an IVF file, so other decoders
can decode exactly what the movie holds. Usage: kbx_to_ivf.py MOVIE OUT.ivf"""
import struct
import sys


def header_lines(data):
    """The 21 header lines, each with its line feed, and where the header ends."""
    lines, pos = [], 0
    while len(lines) < 21:
        end = data.index(b"\n", pos)
        lines.append(data[pos:end + 1])
        pos = end + 1
    return lines, pos


def main(movie, out):
    data = open(movie, "rb").read()
    lines, _ = header_lines(data)
    width, height = int(lines[5]), int(lines[6])
    rate = lines[8].decode().strip()
    frames_per_chunk, last_chunk, catalogue = int(lines[13]), int(lines[14]), int(lines[17])
    cat_lines = data[catalogue:].split(b"\n")[: last_chunk + 1]
    chunks = []
    for line in cat_lines:
        off, rest = line.split(b",", 1)
        video = rest.split(b";", 1)[0]
        chunks.append((int(off), int(video)))
    packets = []
    for off, video in chunks:
        pos, end = off, off + video
        for _ in range(frames_per_chunk):
            if pos + 8 > end:
                break
            _flags, size = struct.unpack_from("<II", data, pos)
            rec = data[pos + 8: pos + size]
            pos += size
            if rec[:3] != b"KVP":
                raise SystemExit("not a VP8 record")
            payload = rec[12:12 + struct.unpack_from("<I", rec, 8)[0]]
            p = 0
            frames = []
            while p + 4 <= len(payload):
                n = struct.unpack_from("<I", payload, p)[0]
                frames.append(payload[p + 4:p + 4 + n])
                p += 4 + n
            packets.append(frames)
    num, den = (rate.split("/") + ["1"])[:2] if "/" in rate else (rate, "1")
    fnum = float(num) / float(den)
    with open(out, "wb") as f:
        total = sum(len(fr) for fr in packets)
        f.write(b"DKIF" + struct.pack("<HH4sHHIIII", 0, 32, b"VP80", width, height, int(round(fnum * 1000)), 1000, total, 0))
        pts = 0
        for frames in packets:
            for fr in frames:
                f.write(struct.pack("<IQ", len(fr), pts))
                f.write(fr)
            pts += 1
    print(f"{len(packets)} records, {total} VP8 frames, {width}x{height}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

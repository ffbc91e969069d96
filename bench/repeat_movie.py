#!/usr/bin/env python3
"""Writes a longer kinobex movie made of a real movie's chunks over and over:
chunk i of the new movie is chunk i % n of the source, with the catalogue
rewritten for the new offsets. The source must start with a key frame (as
`kinobex make` writes it), so that every repeat decodes; the sound runs on
from one repeat to the next, as a longer recording would.

The key notes `make` ends key chunks with hold the sound decoder states of
their place in the source, which are not those of the same chunk in a later
repeat: the copy says it carries no key marks (header line 21 is 0), so that
the library seeks in it without them.

Usage: repeat_movie.py MOVIE OUT CHUNKS"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kbx_to_ivf import header_lines  # noqa: E402

KEY_MARKS_WORD = 0x4B424B46  # line 21 of a movie that marks its key frames (movie/key_note.h)


def padded(line, value):
    """The number in a header line of the same width, so that the header keeps its size."""
    text = str(value).encode()
    width = len(line) - 1
    if len(text) > width:
        raise SystemExit(f"{value} does not fit the header's {width} characters")
    return text.rjust(width) + b"\n"


def main(movie, out, count):
    data = open(movie, "rb").read()
    lines, header_end = header_lines(data)
    last_chunk, catalogue = int(lines[14]), int(lines[17])
    chunks = []
    for line in data[catalogue:].split(b"\n")[: last_chunk + 1]:
        off, rest = line.split(b",", 1)
        video, sound = rest.split(b";", 1)
        chunks.append((int(off), int(video), int(sound)))
    ends = [c[0] for c in chunks[1:]] + [catalogue]
    first = chunks[0][0]
    if first != header_end:
        raise SystemExit("the first chunk does not follow the header")
    body = data[first:catalogue]
    lines[14] = padded(lines[14], count - 1)
    if int(lines[20]) == KEY_MARKS_WORD:
        lines[20] = padded(lines[20], 0)
    pos, entries = first, []
    for i in range(count):
        off, video, sound = chunks[i % len(chunks)]
        entries.append(b"%d,%d;%d\n" % (pos, video, sound))
        pos += ends[i % len(chunks)] - off
    lines[17] = padded(lines[17], pos)
    with open(out, "wb") as f:
        f.write(b"".join(lines))
        whole, rest = divmod(count, len(chunks))
        for _ in range(whole):
            f.write(body)
        f.write(data[first:(ends[rest - 1] if rest else first)])
        f.write(b"".join(entries))
    print(f"{count} chunks, {pos} bytes of header and chunks")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))

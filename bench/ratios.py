#!/usr/bin/env python3
"""Prints the benchmark ratios from Google Benchmark JSON files.

    ratios.py adpcm ADPCM.json
    ratios.py stream STREAM.json
    ratios.py vp8 VP8.json
    ratios.py callgrind CALLGRIND.out CALLS

Every figure is the median CPU time of the repetitions, taken in one run with
the benchmarks interleaved, so a ratio compares measurements side by side.
"""
import json
import re
import subprocess
import sys


def medians(path):
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name", "median") != "median" or b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        out[name] = b
    return data.get("context", {}), out


def rate_lines(rate, names, shown, refs):
    """A line per benchmark that ran: its rate as `shown` writes it, then its
    ratio to each reference (name, label, format) it is not itself."""
    for n in names:
        r = rate(n)
        if r is None:
            continue
        line = shown(n, r)
        for ref_name, label, fmt in refs:
            ref = rate(ref_name)
            if ref and n != ref_name:
                line += f"   x{r / ref:{fmt}} {label}"
        print(line)


def adpcm(path):
    _, m = medians(path)
    print("ADPCM decode, 5 minutes at 22050 Hz (samples per second, all channels)")
    for layout in ("Mono", "Stereo"):
        rate = lambda n: m.get(f"Adpcm/{layout}/{n}", {}).get("items_per_second")
        print(f"  {layout}:")
        rate_lines(rate, ("Library", "DecodeStep/441", "DecodeStep/4096", "Avcodec", "Memcpy"),
                   lambda n, r: f"    {n:<16} {r / 1e6:9.1f} M/s",
                   (("Avcodec", "libavcodec", "5.2f"), ("Memcpy", "memcpy", "6.3f")))


def stream(path):
    _, m = medians(path)
    print("Streaming whole movies (null decoder; CPU time; frame = median time / frames)")

    def row(name, ref):
        b = m.get(name)
        if not b:
            return
        t, frames = b["cpu_time"], b.get("frames", 0)
        per = t * 1e6 / frames if frames else 0  # ms -> ns per frame
        line = f"  {name:<44} {t:8.1f} ms  {per:7.0f} ns/frame"
        r = m.get(ref)
        if r and name != ref:
            line += f"  x{t / r['cpu_time']:5.2f} {ref}"
        if "calls_per_frame" in b:
            line += f"  calls/frame {b['calls_per_frame']:.3f}"
        if "halves_extra" in b:
            line += f"  silent halves {int(b['halves_extra'])}"
        print(line)

    lengths = sorted({int(k.split("/")[1][:-2]) for k in m if k.startswith("Read/")})
    print(" by movie length (1 MB buffer):")
    for mb in lengths:
        ref = f"Read/{mb}MB"
        row(ref, ref)
        for n in (f"ReadLikeStream/{mb}MB/buffer:1048576", f"Stream/Adpcm/Length/{mb}MB/buffer:1048576",
                  f"Stream/Raw/Length/{mb}MB/buffer:1048576", f"Stream/None/Length/{mb}MB/buffer:1048576"):
            row(n, ref)
    if lengths:
        big = lengths[-1]
        ref = f"Read/{big}MB"
        print(f" by buffer size ({big} MB movie):")
        sizes = sorted({int(k.rsplit(":", 1)[1]) for k in m if k.startswith(f"Stream/Adpcm/Buffer/{big}MB")} |
                       {1048576})
        for size in sizes:
            for mode in ("Adpcm", "Raw"):
                kind = "Length" if size == 1048576 else "Buffer"
                row(f"Stream/{mode}/{kind}/{big}MB/buffer:{size}", ref)


def vp8(path):
    context, m = medians(path)
    conversion = context.get("ours_conversion", "?")
    who = "all with libswscale" if conversion == "libswscale" else f"ours with the {conversion}, the others with libswscale"
    print(f"VP8 decode + conversion to XRGB8888, one thread (shown frames per second; converting {who})")
    sizes = sorted({name.split("/")[1] for name in m if name.startswith("Vp8/")},
                   key=lambda wh: int(wh.split("x")[0]) * int(wh.split("x")[1]))
    for size in sizes:
        rate = lambda n: m.get(f"Vp8/{size}/{n}", {}).get("items_per_second")
        print(f"  {size}:")
        rate_lines(rate, ("Ours", "OursSwscale", "Libvpx", "Avcodec"), lambda n, r: f"    {n:<12} {r:8.1f} fps",
                   (("Libvpx", "libvpx", "5.2f"),))


def callgrind(path, calls):
    """Instructions per Streamer_Stream call, split by pump state."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
                          capture_output=True, text=True, check=True).stdout
    cost = {}
    for line in text.splitlines():
        mt = re.match(r"\s*([\d,]+)\s+\([^)]*\)\s+\S*?:(.*?)\s+\[", line)
        if mt:
            fn = re.sub(r"\(.*", "", mt.group(2).replace("(anonymous namespace)::", "anon::"))
            cost.setdefault(fn, int(mt.group(1).replace(",", "")))
    calls = int(calls)
    get = lambda n: cost.get(n, 0)
    stream_total = get("Streamer_Stream")
    read = get("MovieStream_ReadStep")
    sound = get("sound_step")
    follow = get("sound_follow_compaction")
    decode = get("VideoChannel_DecodeFrame")
    frame = get("SC_Frame")
    # The ADPCM work inside the sound steps (the priming's share lies outside Streamer_Stream).
    adpcm = get("adpcm_decode_mono") + get("adpcm_decode_stereo") - get("anon::prime_half")
    adpcm = max(0, min(adpcm, sound))
    video = stream_total - read - sound - follow - decode
    per = lambda x: x / calls
    print(f"  per Streamer_Stream call ({calls} calls), instructions:")
    print(f"    whole call                    {per(stream_total):9.0f}")
    print(f"    beyond the decoders           {per(stream_total - frame - adpcm):9.0f}")
    print(f"    read state (ReadStep)         {per(read):9.0f}   of which Scan {per(get('MovieStream_Scan')):.0f},"
          f" ReadBlock {per(get('MovieStream_ReadBlock')):.0f}")
    print(f"    video state + pump loop       {per(video):9.0f}")
    print(f"    frame hand-over (DecodeFrame) {per(decode - frame):9.0f}   (+ decoder {per(frame):.0f})")
    print(f"    sound state (sound_step)      {per(sound - adpcm):9.0f}   (+ ADPCM decode {per(adpcm):.0f})")
    print(f"    sound follow-compaction check {per(follow):9.0f}")


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "adpcm":
        adpcm(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "stream":
        stream(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "vp8":
        vp8(sys.argv[2])
    elif len(sys.argv) >= 4 and sys.argv[1] == "callgrind":
        callgrind(sys.argv[2], sys.argv[3])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)

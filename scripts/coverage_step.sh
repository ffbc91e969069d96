#!/usr/bin/env bash
# Line and branch coverage of the library (movie/ stream/ sound/ video/
# common/) and the decoders (decoders/) by the tests: a gcc --coverage build
# at -O0 in build/coverage, its ctest run, then gcovr. Prints the figures per
# directory and in total, and the lines that still have a branch not taken.
# A report, not a gate: it fails only when the build or a test fails.
# Used by `scripts/test.sh coverage`; needs `scripts/setup.sh coverage`.
#
# Environment: JOBS (build and test jobs, default nproc).
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
dir="$ROOT/build/coverage"

command -v gcovr >/dev/null || { echo "coverage: gcovr is not installed (scripts/setup.sh coverage)"; exit 1; }

# Configured afresh: a cache from an earlier configure holds pkg-config
# results that the tools' directory would take up with the tool switched off.
rm -f "$dir/CMakeCache.txt"
cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKINOBEX_TOOLS=OFF \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    "-DCMAKE_C_FLAGS=--coverage -O0" "-DCMAKE_CXX_FLAGS=--coverage -O0" \
    -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage >/dev/null ||
    { echo "coverage: configure failed"; exit 1; }
# Counts from an earlier run would add to this one's (the build runs the
# tests once to list them, so the counts are cleared after it as well).
find "$dir" -name '*.gcda' -delete 2>/dev/null
cmake --build "$dir" -j "$JOBS" || { echo "coverage: build failed"; exit 1; }
find "$dir" -name '*.gcda' -delete
(cd "$dir" && ctest --output-on-failure --no-tests=error --timeout 600 -j "$JOBS") 2>&1 | tail -4
rc=${PIPESTATUS[0]}

# Exceptional (throw) branches and those gcc marks unreachable are left out:
# the library throws nothing, and neither kind is a decision in the code.
json="$dir/coverage.json"
gcovr -r "$ROOT" --object-directory "$dir" -j "$JOBS" \
    --filter "$ROOT/(movie|stream|sound|video|common|decoders)/" \
    --exclude-throw-branches --exclude-unreachable-branches \
    --json "$json" --txt "$dir/coverage.txt" --branches 2>"$dir/gcovr.log" ||
    { tail -3 "$dir/gcovr.log"; echo "coverage: gcovr failed"; exit 1; }

python3 - "$json" <<'EOF'
import json, sys
from collections import defaultdict
data = json.load(open(sys.argv[1]))
per = defaultdict(lambda: [0, 0, 0, 0])  # lines, lines hit, branches, branches taken
missing = []
for f in data["files"]:
    name = f["file"]
    top = name.split("/")[0] if not name.startswith("decoders/codec/vp8/") else "decoders/codec/vp8"
    if top == "decoders":
        top = "decoders (other)"
    row = per[top]
    gaps = []
    for line in f["lines"]:
        if line.get("gcovr/noncode"):
            continue
        row[0] += 1
        row[1] += line["count"] > 0
        untaken = sum(1 for b in line["branches"] if b["count"] == 0)
        row[2] += len(line["branches"])
        row[3] += len(line["branches"]) - untaken
        if untaken:
            gaps.append(f'{line["line_number"]}({untaken})')
    if gaps:
        missing.append((name, gaps))

def pct(a, b):
    return f"{100.0 * a / b:5.1f}%" if b else "    -"

def show(label, r):
    print(f"{label:22} lines {pct(r[1], r[0])} ({r[1]}/{r[0]})   branches {pct(r[3], r[2])} ({r[3]}/{r[2]})")

print("--- coverage per directory")
lib = [0, 0, 0, 0]
dec = [0, 0, 0, 0]
for top in sorted(per):
    show(top, per[top])
    target = dec if top.startswith("decoders") else lib
    for i in range(4):
        target[i] += per[top][i]
show("library", lib)
show("decoders", dec)
total = [lib[i] + dec[i] for i in range(4)]
show("total", total)
print("--- lines with a branch not taken (line(untaken branches))")
for name, gaps in missing:
    print(f"{name}: {' '.join(gaps)}")
print(f"coverage: library lines {pct(lib[1], lib[0]).strip()} branches {pct(lib[3], lib[2]).strip()} "
      f"({lib[3]}/{lib[2]}); decoders lines {pct(dec[1], dec[0]).strip()} branches {pct(dec[3], dec[2]).strip()} "
      f"({dec[3]}/{dec[2]})")
EOF
[ "$rc" -eq 0 ] || { echo "coverage: tests failed"; exit 1; }

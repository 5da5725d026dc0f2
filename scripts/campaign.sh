#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs N generated fault scenarios (default 100, seeds from FIRST, default 1) against the real program and
# the emulated boot-loaders, two at a time, and prints one line of counts. Working folders and the
# report of every failed scenario (seed, findings, steps, how to replay it) go to build/campaign/.
set -euo pipefail
cd "$(dirname "$0")/.."
count="${1:-100}"
first="${FIRST:-1}"
build="${BUILD_DIR:-build}"
out="$build/campaign"
cmake --build "$build" --target campaign_runner --parallel 2 >/dev/null
mkdir -p "$out"
runner="$build/tests/campaign/campaign_runner"
half=$(((count + 1) / 2))
# Two runners side by side (the machine has two cores), each with its own half of the seeds.
"$runner" --first "$first" --count "$half" --out "$out/a" >"$out/report-a.txt" 2>&1 &
a=$!
if ((count - half > 0)); then
    "$runner" --first "$((first + half))" --count "$((count - half))" --out "$out/b" >"$out/report-b.txt" 2>&1 &
    b=$!
    wait "$b" || true
else
    : >"$out/report-b.txt"
fi
wait "$a" || true
cat "$out/report-a.txt" "$out/report-b.txt" >"$out/report.txt"
# The counts of both halves, added up.
grep -h '^scenarios ' "$out/report-a.txt" "$out/report-b.txt" | awk -F', ' '
    { for (i = 1; i <= NF; ++i) { n = split($i, w, " "); sum[i] += w[n]; w[n] = ""; name[i] = $i; sub(/ [0-9]+$/, "", name[i]) } }
    END { line = ""; for (i = 1; i <= 6; ++i) line = line (i > 1 ? ", " : "") name[i] " " sum[i]; print line }'

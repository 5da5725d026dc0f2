#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the test functions of every QtTest program of the suite each alone, then all in a random order, then
# that order twice in one process, so that a test that leans on what another one left behind shows up.
# Not part of ctest (it takes several minutes); the output goes to build/shuffled/.
#
#   scripts/shuffled-tests.sh [regex of test names]    e.g. scripts/shuffled-tests.sh 'tst_sm_|tst_wiring'
#
# SEED=n repeats an order (each run prints its seed); BUILD_DIR=dir for another build folder.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${BUILD_DIR:-build}")
filter=${1:-.}
seed=${SEED:-$RANDOM}
out=$build/shuffled
rm -rf "$out"
mkdir -p "$out/runtime" && chmod 700 "$out/runtime"
echo "seed $seed, output in $out"

# Every ctest test that is one program of the build folder, without arguments: name, working folder,
# environment (separated by \x1f) and program, one test a line.
(cd "$build" && ctest --show-only=json-v1) | python3 -c '
import json, os, sys
build = sys.argv[1]
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or []
    if len(command) != 1 or not command[0].startswith(build + "/"):
        continue
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    print("\t".join([test["name"], props.get("WORKING_DIRECTORY", build),
        "\x1f".join(props.get("ENVIRONMENT", [])), command[0]]))
' "$build" | grep -P "^[^\t]*(?:$filter)[^\t]*\t" > "$out/tests.tsv"

failures=0
# run <test> <label> <functions...>: one run of the program; its output in $out/<test>/<label>.txt.
run()
{
    local name=$1 label=$2
    shift 2
    local log=$out/$name/$label.txt
    (cd "$workdir" && env XDG_RUNTIME_DIR="$out/runtime" "${environment[@]}" timeout 600 "$program" "$@") \
        > "$log" 2>&1
    local status=$?
    if [ $status -ne 0 ]; then
        failures=$((failures + 1))
        echo "FAIL $name $label (exit $status): $log"
        grep -E '^(FAIL!|   (Actual|Expected)|   Loc:)' "$log" | head -n 6 | sed 's/^/    /'
    fi
}

start=$SECONDS
while IFS=$'\t' read -r name workdir environment program; do
    IFS=$'\x1f' read -r -a environment <<< "$environment"
    mapfile -t functions < <(cd "$workdir" && env "${environment[@]}" "$program" -functions 2>/dev/null \
        | sed -n 's/^\([A-Za-z_][A-Za-z0-9_]*\)()$/\1/p')
    [ ${#functions[@]} -gt 0 ] || continue
    mkdir -p "$out/$name"
    echo "$name: ${#functions[@]} functions"
    for function in "${functions[@]}"; do
        run "$name" "alone-$function" "$function"
    done
    mapfile -t shuffled < <(printf '%s\n' "${functions[@]}" | shuf --random-source=<(yes "$seed"))
    printf '%s\n' "${shuffled[@]}" > "$out/$name/order.txt"
    run "$name" shuffled "${shuffled[@]}"
    run "$name" twice "${shuffled[@]}" "${shuffled[@]}"
done < "$out/tests.tsv"

echo "failures $failures, $((SECONDS - start)) s, seed $seed"
[ $failures -eq 0 ]

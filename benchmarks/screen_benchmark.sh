#!/usr/bin/env bash
# Instructions per capture and per compression of each display for three pictures, counted by
# callgrind: screen_benchmark runs with collection off and switches it on around each row's rounds.
# Host (x86-64) instructions; also shown as a share of the 100 ms capture period on a 160 MHz
# processor at one instruction per cycle, an estimate of the device's load. Then the coded sizes
# and the host times of a normal run.
# Usage: benchmarks/screen_benchmark.sh [build dir]
set -euo pipefail
build="${1:-build/release}"
program="$build/benchmarks/screen_benchmark"
rounds=50
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/out.%p" "$program" "$rounds" \
    > /dev/null 2> "$work/valgrind.log"
echo "instructions per frame (callgrind, mean of $rounds):"
for dump in $(ls "$work"/out.* | sort -V); do
    name="$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")"
    [ -n "$name" ] || continue
    total="$(sed -n 's/^totals: //p' "$dump")"
    awk -v name="$name" -v total="$total" -v rounds="$rounds" 'BEGIN {
        per = total / rounds
        printf "  %-28s %9d  %6.3f %% of the 100 ms period at 160 MHz\n", name, per, 100 * per / (160e6 * 0.1)
    }'
done
"$program" 2000

#!/usr/bin/env bash
# Instructions per frame of the displays, counted by callgrind (for hosts that refuse perf
# counters): displays_benchmark runs under valgrind with collection off, switches it on around each
# row's rounds and dumps the row by name. Rows of one component (encode, model decode, pack) count
# only that code; the rows through the services count everything the program did meanwhile
# (service threads, kernel emulation, models). Each is also shown as a share of the 8 ms GUI tick
# on a 160 MHz processor at one instruction per cycle: host (x86-64) instructions, so for the
# firmware's rows an estimate of the device's load, not a measurement of it; the models' rows are
# what the simulator spends. Then the host times of a normal run.
# Usage: benchmarks/displays_benchmark.sh [build dir]
set -euo pipefail
build="${1:-build/release}"
program="$build/benchmarks/displays_benchmark"
rounds=20
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Rows of one component collect only while they run; rows through the services collect every
# thread from their start to their dump.
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/out.parts.%p" "$program" "$rounds" parts \
    > /dev/null 2> "$work/valgrind.log"
valgrind --tool=callgrind --collect-atstart=yes --callgrind-out-file="$work/out.services.%p" "$program" "$rounds" services \
    > /dev/null 2>> "$work/valgrind.log"
echo "instructions per frame (callgrind, mean of $rounds):"
for dump in "$work"/out.parts.* "$work"/out.services.*; do
    name="$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")"
    [ -n "$name" ] || continue
    total="$(sed -n 's/^totals: //p' "$dump")"
    awk -v name="$name" -v total="$total" -v rounds="$rounds" 'BEGIN {
        per = total / rounds
        printf "  %-48s %10d  %6.2f %% of the 8 ms tick at 160 MHz\n", name, per, 100 * per / (160e6 * 0.008)
    }'
done
echo "host:"
"$program" | sed 's/^/  /'

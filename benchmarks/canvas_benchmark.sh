#!/usr/bin/env bash
# The canvas's figures: canvas_benchmark's device times, drawing rate and heap per element, then
# the instructions from a POST /api/display/draw to the first frame that shows it, counted by
# callgrind over every thread (web server, canvas, GUI, display services, kernel emulation):
# host (x86-64) instructions, an estimate of the device's work, not a measurement of it.
# Usage: benchmarks/canvas_benchmark.sh [build dir]
set -euo pipefail
build="${1:-build/release}"
program="$build/benchmarks/canvas_benchmark"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$program" | grep -v '^\[' 
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/out.%p" "$program" > /dev/null 2> "$work/valgrind.log"
echo "instructions (callgrind):"
for dump in "$work"/out.*; do
    name="$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")"
    [ -n "$name" ] || continue
    printf "  %-44s %12s\n" "$name" "$(sed -n 's/^totals: //p' "$dump")"
done

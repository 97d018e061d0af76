#!/usr/bin/env bash
# Instructions (callgrind) per full redraw and per small change of a typical screen on each
# display, then the host times and heap bytes. Usage: benchmarks/toolkit_benchmark.sh [build dir]
set -euo pipefail
build="${1:-build/release}"
program="$build/benchmarks/toolkit_benchmark"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/out.%p" "$program" \
    > /dev/null 2> "$work/valgrind.log"
echo "instructions:"
for dump in "$work"/out.*; do
    name="$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")"
    [ -n "$name" ] || continue
    total="$(sed -n 's/^totals: //p' "$dump")"
    printf '  %-26s %10s\n' "$name" "$total"
done | sort
echo "host:"
"$program" | sed 's/^/  /'

#!/usr/bin/env bash
# Instructions (callgrind) per offset lookup and per zone-list compilation, then the host times and
# the table's size. Usage: benchmarks/time_zones_benchmark.sh [build dir]
set -euo pipefail
build="${1:-build/release}"
program="$build/benchmarks/time_zones_benchmark"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/out.%p" "$program" \
    > /dev/null 2> "$work/valgrind.log"
echo "instructions:"
for dump in "$work"/out.*; do
    name="$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")"
    [ -n "$name" ] || continue
    total="$(sed -n 's/^totals: //p' "$dump")"
    case "$name" in
        offset_lookup) count=10000 ;;
        zone_list) count=100 ;;
        *) count=1 ;;
    esac
    printf '  %-16s %10d per call\n' "$name" "$((total / count))"
done | sort
echo "host:"
"$program" | sed 's/^/  /'

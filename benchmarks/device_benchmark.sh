#!/usr/bin/env bash
# How fast the whole simulated device runs in virtual time: device seconds per host second (wall
# clock) of four scenes, as min / median / max of 3 runs each, then what each display model spends
# per frame (callgrind, through displays_benchmark) beside what the firmware itself spends on it.
#   (a) the power-on greeting of a new device, 60 s
#   (b) the applications menu, 60 s
#   (c) a 25-minute focus run with both displays refreshing
#   (d) one hour on a static screen (the applications menu)
# Every run starts from a copy of one provisioned card, so the card's first provisioning is not in
# the figures. Usage: benchmarks/device_benchmark.sh [build dir [simulator]]
set -euo pipefail
build="${1:-build/release}"
sim="${2:-$build/targets/sim/orvex_sim}"
runs=3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$sim" --time virtual --data "$work/card" --stop-after 500 --log /dev/null

apps_keys="1000:switch 0, 1500:click start, 2500:switch 3"
focus_keys="1000:switch 0, 1500:click start, 3000:click start"
scenes=(
    "greeting|60000|"
    "applications menu|60000|$apps_keys"
    "focus run, 25 min|1503000|$focus_keys"
    "static screen, 1 h|3600000|$apps_keys"
)

# One run: prints its wall-clock seconds.
run_once() {
    local stop="$1" keys="$2" data="$work/run"
    rm -rf "$data"
    cp -a "$work/card" "$data"
    local options=(--time virtual --data "$data" --stop-after "$stop" --log /dev/null)
    [ -n "$keys" ] && options+=(--keys "$keys")
    local start end
    start=$(date +%s.%N)
    "$sim" "${options[@]}"
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

echo "device seconds per host second (virtual time, min / median / max of $runs runs):"
for scene in "${scenes[@]}"; do
    IFS='|' read -r name stop keys <<< "$scene"
    rates=()
    for ((run = 0; run < runs; ++run)); do
        seconds=$(run_once "$stop" "$keys")
        rates+=("$(echo "$stop / 1000 / $seconds" | bc -l)")
    done
    printf '%s\n' "${rates[@]}" | sort -g | awk -v name="$name" '
        { rate[NR] = $1 }
        END { printf "  %-22s %8.0f %8.0f %8.0f\n", name, rate[1], rate[int((NR + 1) / 2)], rate[NR] }'
done

echo "instructions per frame (callgrind; the models' rows are the simulator's cost, the others the firmware's):"
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/out.parts.%p" \
    "$build/benchmarks/displays_benchmark" 20 parts > /dev/null 2> "$work/valgrind.log"
for dump in "$work"/out.parts.*; do
    name="$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")"
    [ -n "$name" ] || continue
    total="$(sed -n 's/^totals: //p' "$dump")"
    printf '  %-48s %10d\n' "$name" "$((total / 20))"
done

#!/usr/bin/env bash
# The first run on a machine where the project was never built: a fresh build folder, only the
# simulator built in it (as scripts/run does), and a first boot on a new card. The boot must find
# the factory assets on the card: the power-on animations play and the desktop has its mask.
#   first_run_test.sh SOURCE_DIR WORK_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
source_dir=$1
work=$2
c_compiler=$3
cxx_compiler=$4
jobs=${ORVEX_JOBS:-3}

rm -rf "$work"
mkdir -p "$work"
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_SANITIZE=OFF \
      -DCMAKE_C_COMPILER="$c_compiler" -DCMAKE_CXX_COMPILER="$cxx_compiler" >"$work/configure.log"
ninja -C "$work/build" -j "$jobs" orvex_sim >"$work/build.log" || { tail -20 "$work/build.log"; exit 1; }

status=0
"$work/build/targets/sim/orvex_sim" --data "$work/data" --time virtual --stop-after 4000 \
    --frames "$work/frames" --screenshot-at 3500 2>"$work/boot.log" || status=$?
fail() {
    echo "first boot after a fresh build: $1 (log in $work/boot.log)" >&2
    exit 1
}
[ "$status" -eq 0 ] || fail "the simulator ended with status $status, not 0 at the stop time"
for problem in "assets not installed" "Load error" "No mask animation"; do
    if grep -q "$problem" "$work/boot.log"; then fail "the log says \"$problem\""; fi
done
[ -f "$work/data/bkp/recovery/resources/power_on/animations/front_power_on_72x16.anim" ] ||
    fail "the card has no power-on animation"
[ -f "$work/frames/screenshot-00003500-front.png" ] || fail "no screenshot of the front display"
echo "first boot after a fresh build has its assets"

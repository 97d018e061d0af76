#!/usr/bin/env bash
# Device instructions per request of the web server: runs web_benchmark under callgrind with
# collection off; each series switches it on around its whole requests (2000 on one kept-alive
# connection, then 500 with a new connection each), so the figure holds everything the device does
# for them: the client and server threads, lwIP and its TCP/IP thread, and the kernel emulation
# under them (fiber switches do not matter, since nothing is attributed through call stacks). The
# kernel emulation's share (the kernel's own files and the host locks it takes) is shown apart.
# Usage: benchmarks/web_benchmark.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$root/build/release}"
program="$build/benchmarks/web_benchmark"
kept=2000
fresh=500
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/out.%p" "$program" "$kept" "$fresh" \
  >/dev/null 2>"$work/valgrind.log"
echo "instructions per GET /api/version (callgrind):    whole device   kernel emulation"
for dump in "$work"/out.*; do
  name="$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")"
  [ -n "$name" ] || continue
  case "$name" in keep-alive) count=$kept ;; *) count=$fresh ;; esac
  callgrind_annotate --inclusive=no --auto=no --threshold=100 "$dump" 2>/dev/null | awk -v name="$name" -v count="$count" '
    /PROGRAM TOTALS/ { gsub(",", "", $1); total = $1 }
    /targets\/sim\/kernel\/|pthread_mutex_|pthread_cond_|pthread_self|sem_post|sem_wait/ && !/100\.0%/ { gsub(",", "", $1); kernel += $1 }
    END { printf "  %-44s %12d %18d\n", name, total / count, kernel / count }'
done

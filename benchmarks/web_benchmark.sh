#!/usr/bin/env bash
# Device-side instructions per request of the web server: runs web_benchmark under callgrind,
# counting only instructions executed inside the server thread's manager poll (accepting, reading
# through lwIP's socket calls, parsing, routing, the reply and the writes), once with 2000 requests
# on one kept-alive connection and once with 500 new connections, and divides by the requests.
# The TCP/IP thread's own work (segments, timers) is not in the figure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program="$root/build/release/benchmarks/web_benchmark"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {  # keep-alive requests, new-connection requests
  valgrind --tool=callgrind --toggle-collect=net_mgr_poll --callgrind-out-file="$work/out" \
    "$program" "$1" "$2" >/dev/null 2>&1
  callgrind_annotate "$work/out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'
}
base=$(count 1 1)
kept=$(count 2001 1)
fresh=$(count 1 501)
echo "instructions per request, keep-alive:     $(( (kept - base) / 2000 ))"
echo "instructions per request, new connection: $(( (fresh - base) / 500 ))"

#!/usr/bin/env bash
# Device instructions of the cloud's reach into the device: runs cloud_proxy_benchmark under
# callgrind with collection off; each series switches it on around its whole work, so the figures
# hold every thread of the device (MQTT service, proxy, web server, lwIP, kernel emulation).
#   - per request carried by the HTTP proxy (GET /api/version, from the MQTT message to the answer);
#   - per streamed frame: a streaming minute less an idle minute, over the frames sent.
# Usage: benchmarks/cloud_proxy_benchmark.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$root/build/release}"
requests=1000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/out.%p" \
  "$build/benchmarks/cloud_proxy_benchmark" "$requests" > "$work/figures.txt" 2>"$work/valgrind.log"
cat "$work/figures.txt"
declare -A total
for dump in "$work"/out.*; do
  name="$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")"
  [ -n "$name" ] || continue
  total[$name]="$(sed -n 's/^totals: //p' "$dump")"
done
frames=$(sed -n 's/^screen streaming: \([0-9]*\) frames.*/\1/p' "$work/figures.txt")
echo "instructions (callgrind, whole device):"
printf '  per proxied request       %10d\n' "$((${total[proxied request]} / requests))"
printf '  per streamed frame        %10d\n' "$(((${total[streaming minute]} - ${total[idle minute]}) / frames))"
printf '  idle device, per second   %10d\n' "$((${total[idle minute]} / 60))"

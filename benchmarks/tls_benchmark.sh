#!/usr/bin/env bash
# What one TLS handshake with its co-processor signature costs the device (a program, not a test):
# device time from the connect to the established connection, its instructions on the simulated
# CPU (callgrind), and the device heap it takes at most and still holds while the connection stays
# open. The peer is openssl s_server (TLS 1.3, client certificate required)
# on 127.0.0.1 as a port of the computer on the USB cable; the test image's tls_ask connects.
# The first handshake of a run also fills the library's lazy caches; the figures of the later
# ones are what every connection costs.
#   benchmarks/tls_benchmark.sh [build dir [handshakes]]
set -euo pipefail
build="${1:-build/release}"
count="${2:-8}"
sim="$build/targets/sim/orvex_sim_test"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=bench-ca \
    -keyout "$work/ca.key" -out "$work/ca.crt" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=broker.test \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
echo "subjectAltName=DNS:broker.test,IP:10.0.4.21" > "$work/server.ext"
openssl x509 -req -days 30 -in "$work/server.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" -CAcreateserial \
    -extfile "$work/server.ext" -out "$work/server.crt" 2>/dev/null

openssl s_server -accept 127.0.0.1:0 -tls1_3 -alpn mqtt -Verify 1 -CAfile "$source_dir/keys/development/device_ca.crt.pem" \
    -cert "$work/server.crt" -key "$work/server.key" -rev > "$work/server.out" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 100); do
    port="$(sed -n 's/^ACCEPT 127.0.0.1:\([0-9]*\).*/\1/p' "$work/server.out")"
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || { echo "s_server did not start" >&2; exit 1; }

"$sim" --time virtual --data "$work/card" --stop-after 10 --log /dev/null
mkdir -p "$work/card/ext/apps_assets/ca"
cp "$work/ca.crt" "$work/card/ext/apps_assets/ca/cacert.pem"
rtc="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
script=""
for i in $(seq "$count"); do script+="tls_ask 8883 broker.test bench$i"$'\r'; done
run_device() {
    printf '%s' "$script" | "$@" "$sim" --data "$work/card" --time virtual --console --stop-after 120000 \
        --rtc "$rtc" --host-service "8883=$port" --log "$work/log.txt"
}
run_device > "$work/console.txt"

connected="$(grep -c 'TLS connected' "$work/console.txt" || true)"
echo "handshakes: $connected of $count (TLS 1.3, ECDHE, ECDSA P-256 client key in the co-processor)"
summary() {  # label, then the numbers of the handshakes after the first
    local label="$1"; shift
    printf '%s\n' "$@" | sort -n | awk -v label="$label" '{ v[NR] = $1 } END {
        if (NR == 0) { printf "%-44s n/a\n", label; exit }
        printf "%-44s min %9d  median %9d  max %9d\n", label, v[1], v[int((NR + 1) / 2)], v[NR] }'
}
mapfile -t times < <(sed -n 's/^TLS connected in \([0-9]*\) ms.*/\1/p' "$work/console.txt")
mapfile -t peaks < <(sed -n 's/^handshake heap peak: \([0-9]*\) bytes.*/\1/p' "$work/console.txt")
mapfile -t held < <(sed -n 's/.*held after: \([0-9]*\) bytes.*/\1/p' "$work/console.txt")
echo "first handshake: ${times[0]:-?} ms device time, heap peak ${peaks[0]:-?} bytes, held ${held[0]:-?} bytes"
summary "device time per handshake (ms)" "${times[@]:1}"
summary "device heap peak per handshake (bytes)" "${peaks[@]:1}"
summary "device heap held while connected (bytes)" "${held[@]:1}"
if command -v valgrind > /dev/null; then
    # tls_ask collects each handshake alone (callgrind client requests) and dumps it. Collection is
    # per host thread: the one that runs the simulated CPU, so every firmware thread (the handshake's,
    # the IP stack's, the link's) counts and the models' host threads do not. The first handshake
    # also warms the library; the later ones are the figure.
    script=""
    for i in 1 2 3; do script+="tls_ask 8883 broker.test counted$i"$'\r'; done
    run_device valgrind --tool=callgrind --collect-atstart=no --separate-threads=yes \
        --callgrind-out-file="$work/callgrind.out" > /dev/null 2> "$work/valgrind.log" || true
    mapfile -t counted < <(for dump in 2 3; do
        grep -h '^summary' "$work"/callgrind.out.$dump-* 2>/dev/null | awk '{ s += $2 } END { if (s) print s }'; done)
    summary "instructions per handshake (callgrind, the CPU)" "${counted[@]}"
else
    echo "instructions: n/a (valgrind is not installed)"
fi

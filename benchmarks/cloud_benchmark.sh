#!/usr/bin/env bash
# The cloud link's figures against the stand-in cloud (tools/cloud), through tools/cloud/fleet:
#   (a) one device: how many QoS 1 publications per second its MQTT client takes and acknowledges
#       (the cloud sends 2000 to its session; each is counted once the device's PUBACK is in);
#   (b) twenty devices against one broker: linking time per device, host CPU per device, and QoS 1
#       messages per second through the broker (200 to each device at once).
# Real time: the figures are the host's. Usage: benchmarks/cloud_benchmark.sh [build dir]
set -euo pipefail
build="${1:-build/release}"
sim="$build/targets/sim/orvex_sim"
here="$(cd "$(dirname "$0")/.." && pwd)"
echo "(a) one device"
/usr/bin/python3 "$here/tools/cloud/fleet" 1 --sim "$sim" --qos1 2000 | grep -v "^fleet:"
echo "(b) twenty devices"
/usr/bin/python3 "$here/tools/cloud/fleet" 20 --sim "$sim" --qos1 200 | grep -v "^fleet:"

#!/bin/sh
# Makes a development certification declaration for the Matter service: a small CMS message (DER)
# signed with a key made for this build alone, naming what it is for. Usage: matter_cd.sh NAME OUT
set -eu
name=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
  -subj "/CN=Orvex development CD signer ($name)" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
printf 'orvex-cd;%s;vendor=0xFFF1;product=0x8001;device-type=0x0103' "$name" > "$work/content"
mkdir -p "$(dirname "$out")"
openssl cms -sign -binary -nodetach -nocerts -noattr -md sha256 -in "$work/content" -signer "$work/cert.pem" \
  -inkey "$work/key.pem" -outform DER -out "$work/cd.der"
size=$(wc -c < "$work/cd.der")
# The co-processor takes at most 511 bytes of it.
if [ "$size" -gt 511 ]; then echo "matter_cd.sh: $name is $size bytes" >&2; exit 1; fi
mv "$work/cd.der" "$out"

#!/bin/sh
# sign_image.sh IN OUT WORKDIR
#
# Signs the package image IN with Authenticode into OUT, the way a release engineer would after
# packing, with a self-signed certificate made here in WORKDIR (signer.key, signer.crt; made once
# and reused when WORKDIR already holds them). Prints the certificate's path on its last line.
# Check the result with:
#   osslsigncode verify -CAfile WORKDIR/signer.crt -in OUT
#   pack_image verify -- OUT
set -eu

if [ $# -ne 3 ]; then
    echo "usage: sign_image.sh IN OUT WORKDIR" >&2
    exit 2
fi
in=$1 out=$2 work=$3
mkdir -p "$work"
key=$work/signer.key
cert=$work/signer.crt
if [ ! -s "$key" ] || [ ! -s "$cert" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 \
        -subj "/CN=Package image test signer" -keyout "$key" -out "$cert" 2>/dev/null
fi
rm -f "$out"
osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "Package image" \
    -in "$in" -out "$out" >/dev/null
echo "$cert"

#!/bin/sh
# signed_image_test.sh PACK_IMAGE PROGRAM WRITE_FIXTURE_PROGRAM WRITE_PACKAGE_FOLDER
#
# A package image signed with Authenticode after packing still verifies with osslsigncode, and
# pack_image's verify mode accepts it, reports the certificate table after the stream and names
# the signer, with and without --ca of the signer's certificate. A signed image with one payload
# byte changed fails both. PROGRAM is the program image to pack (the launcher);
# when it is not built, the tool tests' minimal program image, written by WRITE_FIXTURE_PROGRAM,
# stands in.
set -eu

pack_image=$1 program=$2 write_fixture_program=$3 write_package_folder=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/signed-image-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

if [ ! -f "$program" ]; then
    echo "note: $program is not built; packing the minimal fixture program instead"
    program=$work/fixture_program.exe
    "$write_fixture_program" "$program"
fi
"$write_package_folder" --broken-setup --out "$work/pkg"
"$pack_image" pack --program "$program" --package "$work/pkg" --out "$work/image.exe" >/dev/null
cert=$("$here/sign_image.sh" "$work/image.exe" "$work/signed.exe" "$work/signer" | tail -n 1)

unsigned_size=$(stat -c %s "$work/image.exe")
signed_size=$(stat -c %s "$work/signed.exe")
[ "$signed_size" -gt "$unsigned_size" ] ||
    fail "expected the signed image larger than $unsigned_size bytes, got $signed_size"

osslsigncode verify -CAfile "$cert" -in "$work/signed.exe" >"$work/ossl.txt" 2>&1 ||
    { cat "$work/ossl.txt"; fail "expected osslsigncode verify to succeed"; }
grep -q "Signature verification: ok" "$work/ossl.txt" ||
    { cat "$work/ossl.txt"; fail "expected 'Signature verification: ok' from osslsigncode"; }

"$pack_image" verify --package "$work/pkg" -- "$work/signed.exe" >"$work/verify.txt" ||
    { cat "$work/verify.txt"; fail "expected pack_image verify to pass the signed image"; }
grep -q "Authenticode certificate table at" "$work/verify.txt" ||
    { cat "$work/verify.txt"; fail "expected verify to report the certificate table"; }
grep -q "^OK (signed by CN=Package image test signer)" "$work/verify.txt" ||
    { cat "$work/verify.txt"; fail "expected verify's verdict 'OK (signed by CN=Package image test signer)'"; }
"$pack_image" verify --ca "$cert" -- "$work/signed.exe" >"$work/verify-ca.txt" ||
    { cat "$work/verify-ca.txt"; fail "expected pack_image verify --ca of the signer to pass"; }

# One payload byte changed: the signature does not match, and the stream does not inflate
# to the package.
cp "$work/signed.exe" "$work/tampered.exe"
printf '\377' | dd of="$work/tampered.exe" bs=1 seek=100000 conv=notrunc 2>/dev/null
if osslsigncode verify -CAfile "$cert" -in "$work/tampered.exe" >/dev/null 2>&1; then
    fail "expected osslsigncode verify to reject the tampered image"
fi
if "$pack_image" verify --package "$work/pkg" -- "$work/tampered.exe" >"$work/tampered.txt"; then
    fail "expected pack_image verify to reject the tampered image"
fi

sed -n '/signature/,/align/p' "$work/verify.txt"
echo "signed image: $signed_size bytes ($unsigned_size unsigned); both checks pass, tampering fails both"

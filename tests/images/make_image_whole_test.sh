#!/bin/bash
# make_image_whole_test.sh SOURCE_DIR HOST_BUILD_DIR
#
# make image as a release engineer's script meets it, through scripts/make-image.sh, for a release
# large enough to be caught at work: signed with SIGN_KEY and SIGN_CERT, exactly one line on
# standard output with the image's SHA-256 and its signer, nothing on standard error; a key that
# cannot sign, or half of the pair, stops the run with OUT as it was; a second run into the same
# OUT while one is at work refuses at once in one line naming OUT; and a run interrupted (SIGINT
# to its process group, as Ctrl-C sends it) while it packs, signs or verifies leaves OUT the old
# image or a verified new one, and no pending folder. Each interruption waits for its step to be
# under way (the file system or the process list shows it), never for a time.
set -eu
set -m # background runs in process groups of their own, which SIGINT reaches as Ctrl-C does

src=$1 host=$2
pack=$host/tools/pack_image
work=$(mktemp -d "${TMPDIR:-/tmp}/make-image-whole-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# make_image OUT [VAR=VALUE...]: scripts/make-image.sh for the release, its build folders in $work.
make_image() {
    local out=$1
    shift
    (cd "$src" && env BUILD_DIR="$work/build" PACK_TOOL="$pack" PACKAGE="$work/release" \
        OUT="$out" TABLE="$work/release.table" "$@" scripts/make-image.sh)
}

# No pending folder of make image is left in the output folder.
no_pending_left() {
    ! ls -a "$work/out" | grep -q '^\.make-image-' || fail "a pending folder was left: $(ls -a "$work/out")"
}

release=$work/release
mkdir "$release" "$work/out"
printf 'installer' >"$release/setup.exe"
printf 'lock' >"$release/_ISDEL.EXE"
head -c 50331648 /dev/urandom >"$release/data1.cab"
"$pack" table --from "$release" >"$work/release.table"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=Release signer" \
    -keyout "$work/signer.key" -out "$work/signer.crt" 2>/dev/null
out=$work/out/package.exe

# Signed: one line on standard output, naming the image's SHA-256 and the signer.
make_image "$out" SIGN_KEY="$work/signer.key" SIGN_CERT="$work/signer.crt" \
    >"$work/stdout" 2>"$work/stderr" || { cat "$work/stderr"; fail "make image with signing"; }
[ "$(wc -l <"$work/stdout")" -eq 1 ] || fail "expected one line on standard output, got: $(cat "$work/stdout")"
[ ! -s "$work/stderr" ] || fail "expected nothing on standard error, got: $(cat "$work/stderr")"
digest=$(sha256sum <"$out" | cut -c1-64)
case $(cat "$work/stdout") in
"$out: 3 rows, 50331661 bytes of package files in a payload of "*" image bytes, SHA-256 $digest; signed by CN=Release signer; verified against $release (launcher: "*) ;;
*) fail "expected the summary line with SHA-256 $digest and the signer, got: $(cat "$work/stdout")" ;;
esac
"$pack" verify --ca "$work/signer.crt" "$out" >/dev/null || fail "expected OUT to verify with --ca"
osslsigncode verify -CAfile "$work/signer.crt" -in "$out" >/dev/null 2>&1 ||
    fail "expected osslsigncode to accept the signed image"
no_pending_left
cp "$out" "$work/old.exe"
echo "signed: $(cat "$work/stdout")"

# Signing that cannot be done stops the run with OUT as it was.
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Other" -keyout "$work/other.key" \
    -out "$work/other.crt" 2>/dev/null
printf 'no key\n' >"$work/garbage.key"
while IFS='|' read -r name key cert expected status; do
    if make_image "$out" SIGN_KEY="$key" SIGN_CERT="$cert" >"$work/stdout" 2>"$work/stderr"; then
        fail "$name: expected make image to fail"
    else
        [ $? -eq "$status" ] || fail "$name: expected status $status"
    fi
    [ ! -s "$work/stdout" ] || fail "$name: expected nothing on standard output, got: $(cat "$work/stdout")"
    grep -q -- "$expected" "$work/stderr" || fail "$name: expected '$expected', got: $(cat "$work/stderr")"
    cmp -s "$out" "$work/old.exe" || fail "$name: expected OUT as it was"
    no_pending_left
    echo "$name: $(tail -n 1 "$work/stderr")"
done <<END
a key that is no key|$work/garbage.key|$work/signer.crt|make image: signing with SIGN_KEY=$work/garbage.key and SIGN_CERT=$work/signer.crt failed; OUT=$out is as it was|1
a key of another certificate|$work/other.key|$work/signer.crt|OUT=$out is as it was|1
a key without its certificate|$work/signer.key||usage: make image|2
END

# The package changes by one byte, so that the new image differs from the old one.
printf 'x' | dd of="$release/data1.cab" bs=1 seek=1000 conv=notrunc 2>/dev/null

# start_run: make image in the background, in a process group of its own; sets $run.
start_run() {
    make_image "$out" SIGN_KEY="$work/signer.key" SIGN_CERT="$work/signer.crt" \
        >"$work/run.out" 2>"$work/run.err" &
    run=$!
}

# wait_for STEP: returns once the run's STEP is under way (0), or once the run has ended (1).
wait_for() {
    while kill -0 "$run" 2>/dev/null; do
        local pending
        pending=$(ls -d "$work/out"/.make-image-* 2>/dev/null | head -n 1) || true
        case $1 in
        pack) [ -n "$pending" ] && [ ! -e "$pending/image.exe" ] && return 0 ;;
        sign) [ -n "$pending" ] && [ -e "$pending/signed.exe" ] && return 0 ;;
        verify) pgrep -g "$run" -f 'pack_image verify' >/dev/null && return 0 ;;
        esac
        sleep 0.01
    done
    return 1
}

# A second run into the same OUT while one is at work: refused at once, in one line.
start_run
wait_for pack || fail "expected the first run to be at work"
if make_image "$out" >"$work/second.out" 2>"$work/second.err"; then
    fail "expected the second run to refuse"
fi
[ "$(cat "$work/second.err")" = "make image: OUT=$out: another make image is at work in its folder $work/out; wait for it, then run again" ] ||
    fail "expected one line naming OUT, got: $(cat "$work/second.err")"
[ ! -s "$work/second.out" ] || fail "expected nothing on standard output from the second run"
wait "$run" || { cat "$work/run.err"; fail "expected the first run to succeed"; }
"$pack" verify "$out" --package "$release" >/dev/null || fail "expected the first run's image under OUT"
cp "$out" "$work/old.exe"
printf 'y' | dd of="$release/data1.cab" bs=1 seek=2000 conv=notrunc 2>/dev/null
echo "two runs at once: $(cat "$work/second.err")"

# Interrupted while it packs, signs or verifies: the old image, or a verified new one.
for step in pack sign verify; do
    start_run
    if wait_for "$step"; then
        kill -INT -- "-$run"
        caught="interrupted while it was at $step"
    else
        caught="it ended before $step could be caught"
    fi
    status=0
    wait "$run" || status=$?
    if cmp -s "$out" "$work/old.exe"; then
        found="the old image"
    elif "$pack" verify --ca "$work/signer.crt" "$out" --package "$release" >/dev/null; then
        found="a verified new image"
        cp "$out" "$work/old.exe"
        printf 'z' | dd of="$release/data1.cab" bs=1 seek=3000 conv=notrunc 2>/dev/null
    else
        fail "$step: OUT is neither the old image nor a verified new one"
    fi
    no_pending_left
    echo "$step: $caught (status $status); OUT is $found"
done

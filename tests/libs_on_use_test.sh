#!/usr/bin/env bash
# flrpack and flrcheck load libelf, nettle and zlib only when a run calls
# into one: none is a dependency the dynamic linker loads at start, a run
# that needs none opens none, and where one cannot be loaded (here a broken
# file of its name found first) ELF input fails as libelf's own failure,
# SHA-256 is refused with the loader's words, and a CRC-32 is still right.
# Usage: libs_on_use_test.sh BIN_DIR SOURCE_DIR LIBELF LIBNETTLE LIBZ fold|tables
# (the last: whether the build folds CRCs where the CPU can)
set -uo pipefail
bin=$1
source=$2
libs=("$3" "$4" "$5")
crc_engine=$6
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
failed=0
fail() {
	echo "FAIL: $*" >&2
	failed=1
}

for tool in flrpack flrcheck; do
	needed=$(readelf -d "$bin/$tool" | awk '/NEEDED/ { print $NF }')
	for lib in "${libs[@]}"; do
		case $needed in *"[$lib]"*) fail "$tool needs $lib at start" ;; esac
	done
done

# What each run opens of the three.
opened() {
	strace -f -e trace=openat,open -o trace "$@" >/dev/null 2>&1
	local lib
	for lib in "${libs[@]}"; do
		grep -q "/$lib\"" trace && printf '%s ' "$lib"
	done
}
printf '\001\002\003' >app.bin
printf '\t.section .data\n\t.byte 1, 2, 3\n' | as -o app.o - || fail "as"
printf '123456789' >check.bin
for run in "flrcheck -q $source/examples/example.flr" "flrcheck -q -O ihex -o out.hex $source/examples/example.flr" \
    "flrpack -o out.flr app.bin" "flrpack -I ihex -o out.flr out.hex"; do
	[ -z "$(opened "$bin/"$run)" ] || fail "$run opens $(opened "$bin/"$run)"
done
# libelf itself links zlib.
[ "$(opened "$bin/flrpack" -I elf app.o)" = "${libs[0]} ${libs[2]} " ] || fail "flrpack -I elf opens $(opened "$bin/flrpack" -I elf app.o)"
[ "$(opened "$bin/flrpack" --checksum=sha256:0,3@3 app.bin)" = "${libs[1]} " ] || fail "sha256 opens other libraries"
# A CRC-32 of zlib's polynomial goes through zlib where the build or the
# CPU cannot fold it with carry-less multiplication.
crc32_opens="${libs[2]} "
if [ "$crc_engine" = fold ] && grep -qw pclmulqdq /proc/cpuinfo && grep -qw ssse3 /proc/cpuinfo; then
	crc32_opens=""
fi
[ "$(opened "$bin/flrpack" --checksum=crc-32/iso-hdlc:0,3@3 app.bin)" = "$crc32_opens" ] ||
	fail "CRC-32 opens $(opened "$bin/flrpack" --checksum=crc-32/iso-hdlc:0,3@3 app.bin)"

# Each library broken: an empty file found first under its name.
mkdir broken
for lib in "${libs[@]}"; do : >"broken/$lib"; done
export LD_LIBRARY_PATH=$scratch/broken
expect() {
	local what=$1 status=$2 want_status=$3 want_err=$4
	if [ "$status" != "$want_status" ] || [ "$(cat err)" != "$want_err" ]; then
		echo "FAIL: $what: status $status, standard error: $(cat err)" >&2
		failed=1
	fi
}
rm -f out.flr
"$bin/flrpack" -I elf -o out.flr app.o 2>err
expect "flrpack -I elf" $? 1 "flrpack: app.o: libelf: $scratch/broken/${libs[0]}: file too short"
[ ! -e out.flr ] || fail "flrpack -I elf left out.flr"
"$bin/flrcheck" -q --compare=app.o -I elf "$source/examples/example.flr" 2>err
expect "flrcheck --compare -I elf" $? 2 "flrcheck: app.o: libelf: $scratch/broken/${libs[0]}: file too short"
"$bin/flrpack" --checksum=sha256:0,9@9 check.bin >/dev/null 2>err
expect "flrpack sha256" $? 1 "flrpack: bad checksum \"sha256:0,9@9\": $scratch/broken/${libs[1]}: file too short"
# CRC-32/ISO-HDLC's check value, over "123456789", from the catalogue.
"$bin/flrpack" --checksum=crc-32/iso-hdlc:0,9@9 -o crc.flr check.bin 2>err
expect "flrpack CRC-32" $? 0 ""
"$bin/flrcheck" -q -o crc.bin crc.flr 2>err
expect "flrcheck -o" $? 0 ""
[ "$(od -An -tx1 crc.bin | tr -d ' \n')" = "3132333435363738392639f4cb" ] || fail "CRC-32 stored: $(od -An -tx1 crc.bin)"
"$bin/flrpack" -o check.flr check.bin && "$bin/flrcheck" --info check.flr >info 2>err
expect "flrcheck --info" $? 0 ""
grep -q "CRC-32 0xCBF43926$" info || fail "flrcheck --info without SHA-256: $(cat info)"
exit $failed

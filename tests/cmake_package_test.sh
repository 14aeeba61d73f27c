#!/usr/bin/env bash
# The installed flr-tools CMake package as a firmware project uses it: the
# tools installed into a prefix, the project in tests/cmake_package built
# for bare-metal Arm and for AVR with Debian's cross compilers and their
# toolchain files, each image flr_add_image() writes compared with the
# cross objcopy's (Intel HEX and S-records by the bytes they place, read
# back by the host's objcopy), a release image with its fill and CRC-32
# against objcopy's fill and Python's zlib; then a build with nothing new
# runs no step, a rebuilt ELF file remakes the images, and clean removes
# them; and the README's meson project where meson is installed.
# Usage: cmake_package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
[ -f "$scratch/prefix/share/cmake/flr-tools/flr-toolsConfig.cmake" ] ||
	fail "flr-tools is not installed in share/cmake/flr-tools"

# The images of one project, built for the toolchain file given.
build_for() {
	local arch=$1 dir=$scratch/$1
	cmake -S "$src/tests/cmake_package" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$src/tests/cmake_package/$arch.cmake" \
		-DCMAKE_PREFIX_PATH="$scratch/prefix" >"$scratch/$arch.configure" 2>&1 ||
		fail "$arch: configuring: $(cat "$scratch/$arch.configure")"
	cmake --build "$dir" >"$scratch/$arch.build" 2>&1 || fail "$arch: building: $(cat "$scratch/$arch.build")"
}

# The bytes an Intel HEX or S-record file places, as the host's objcopy
# reads them.
placed() {
	objcopy -I "$1" -O binary "$2" "$3"
}

# Each of the project's forms against the cross objcopy's of the same ELF.
same_as_objcopy() {
	local arch=$1 objcopy=$2
	shift 2
	local dir=$scratch/$arch
	"$objcopy" -O binary "$@" "$dir/app" "$dir/ref.bin"
	cmp -s "$dir/ref.bin" "$dir/app.bin" || fail "$arch: app.bin differs from $objcopy -O binary"
	"$objcopy" -O ihex "$@" "$dir/app" "$dir/ref.hex"
	placed ihex "$dir/ref.hex" "$dir/ref-hex.bin"
	placed ihex "$dir/app.hex" "$dir/app-hex.bin"
	cmp -s "$dir/ref-hex.bin" "$dir/app-hex.bin" || fail "$arch: app.hex places other bytes than $objcopy's"
	"$objcopy" -O srec "$@" "$dir/app" "$dir/ref.srec"
	placed srec "$dir/ref.srec" "$dir/ref-srec.bin"
	placed srec "$dir/app.srec" "$dir/app-srec.bin"
	cmp -s "$dir/ref-srec.bin" "$dir/app-srec.bin" || fail "$arch: app.srec places other bytes than $objcopy's"
	# The Intel HEX is back at the ELF file's addresses.
	[ "$(head -c 15 "$dir/app.hex")" = "$(head -c 15 "$dir/ref.hex")" ] ||
		fail "$arch: app.hex begins $(head -1 "$dir/app.hex"), $objcopy's $(head -1 "$dir/ref.hex")"
	"$build/bin/flrcheck" -q "$dir/app.flr" || fail "$arch: app.flr does not check clean"
}

build_for arm
same_as_objcopy arm arm-none-eabi-objcopy
# The release image: 16 KiB of flash filled with 0xFF, its last word the
# CRC-32 of the rest.
arm-none-eabi-objcopy -O binary --gap-fill 0xFF --pad-to 0x08003FFC "$scratch/arm/app" "$scratch/arm/filled.bin"
python3 -c "import sys, zlib; d = open(sys.argv[1], 'rb').read(); open(sys.argv[2], 'wb').write(d + zlib.crc32(d).to_bytes(4, 'little'))" \
	"$scratch/arm/filled.bin" "$scratch/arm/release.ref.bin"
cmp -s "$scratch/arm/release.ref.bin" "$scratch/arm/release.bin" || fail "arm: release.bin differs"
[ ! -e "$scratch/arm/release.flr" ] || fail "arm: release.flr was asked for by no FORMATS"
placed ihex "$scratch/arm/release.hex" "$scratch/arm/release-hex.bin"
cmp -s "$scratch/arm/release.ref.bin" "$scratch/arm/release-hex.bin" || fail "arm: release.hex differs"

build_for avr
same_as_objcopy avr avr-objcopy -R .eeprom -R .fuse -R .lock

# A build with nothing new runs no step; a new ELF file remakes each image;
# clean removes them.
images="app.flr app.hex app.srec app.bin release.hex release.bin"
stamps() { (cd "$scratch/arm" && stat -c '%n %Y.%y' $images); }
before=$(stamps)
cmake --build "$scratch/arm" >"$scratch/again" 2>&1 || fail "arm: building again: $(cat "$scratch/again")"
[ "$(stamps)" = "$before" ] || fail "arm: a build with nothing new remade an image"
! grep -q "Packing\|Writing" "$scratch/again" || fail "arm: a build with nothing new ran: $(cat "$scratch/again")"
sleep 1
touch "$scratch/arm/app"
cmake --build "$scratch/arm" >"$scratch/remade" 2>&1 || fail "arm: rebuilding: $(cat "$scratch/remade")"
for image in $images; do
	[ "$(stat -c %Y "$scratch/arm/$image")" -ge "$(stat -c %Y "$scratch/arm/app")" ] ||
		fail "arm: $image was not remade after the ELF file changed"
done
# app.flr and its three forms, release.flr (out of the way) and its two.
[ "$(grep -c "Packing\|Writing" "$scratch/remade")" -eq 7 ] ||
	fail "arm: the rebuild ran other steps than the images': $(cat "$scratch/remade")"
cmake --build "$scratch/arm" --target clean >/dev/null
for image in $images; do
	[ ! -e "$scratch/arm/$image" ] || fail "arm: clean left $image"
done

# The same with meson, where Debian's is installed: the tools found on PATH
# as native programs in a cross build.
if command -v meson >/dev/null && command -v ninja >/dev/null; then
	PATH=$scratch/prefix/bin:$PATH meson setup --cross-file "$src/tests/meson_package/arm.ini" \
		"$scratch/meson" "$src/tests/meson_package" >"$scratch/meson.log" 2>&1 ||
		fail "meson setup: $(cat "$scratch/meson.log")"
	PATH=$scratch/prefix/bin:$PATH ninja -C "$scratch/meson" >"$scratch/meson.log" 2>&1 ||
		fail "meson's build: $(cat "$scratch/meson.log")"
	arm-none-eabi-objcopy -O ihex "$scratch/meson/app" "$scratch/meson/ref.hex"
	placed ihex "$scratch/meson/ref.hex" "$scratch/meson/ref.bin"
	placed ihex "$scratch/meson/app.hex" "$scratch/meson/app.bin"
	cmp -s "$scratch/meson/ref.bin" "$scratch/meson/app.bin" || fail "meson: app.hex differs"
fi
echo "flr-tools: Arm and AVR images as objcopy makes them, rebuilt when the ELF file is"

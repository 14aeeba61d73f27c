#!/usr/bin/env bash
# The tool as it is installed: into a prefix, as man pages, as a Debian
# package, the Python package from pip.
# Usage: install_test.sh prefix|man-lint|package|pip BUILD_DIR VERSION
set -euo pipefail
mode=$1
build=$2
version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
	echo "FAIL: $*" >&2
	exit 1
}

# Loads the installed example with the installed tool in a directory of its
# own and compares the console and the image with what they must be.
check_example() {
	local bin=$1 example=$2
	mkdir "$scratch/run"
	(cd "$scratch/run" && "$bin" "$example" >stdout 2>stderr) || fail "$bin exited $?"
	printf '%s\n' "flrload example: five bytes at 0x1000" "Base: 0x00001000" \
		"the check record below expects their sum, 0x10F" >"$scratch/expected"
	cmp "$scratch/expected" "$scratch/run/stdout" || fail "console output differs"
	[ ! -s "$scratch/run/stderr" ] || fail "unexpected standard error: $(cat "$scratch/run/stderr")"
	{ head -c 4096 /dev/zero; printf '\001\002\003\012\377'; } >"$scratch/image"
	cmp "$scratch/image" "$scratch/run/out.bin" || fail "out.bin differs"
}

# Builds the C example against the installed library only, the ways a
# user would (pkg-config, shared and static; CMake's find_package), and
# runs each on the installed example.
check_library() {
	local prefix=$1 source=$2 example=$1/share/doc/flrload/example.flr
	local pc libdir
	pc=$(dirname "$(find "$prefix" -name flr.pc)")
	libdir=$(dirname "$(find "$prefix" -name libflr.so.1)")
	printf '%s\n' "0x00001000..0x00001004: 5 bytes" "image of 4101 bytes, 0 errors, 0 notes" \
		>"$scratch/flrinfo.expected"
	mkdir -p "$scratch/c/cmake"
	# A C compiler alone: the library is C to its users.
	cc -std=c11 -Wall -Wextra -pedantic -Werror -o "$scratch/c/shared" "$source" \
		$(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs flr) || fail "flrinfo does not build"
	# Static through and through, with what pkg-config --static says
	# libflr.a needs (libelf, and zlib under it).
	cc -std=c11 -static -o "$scratch/c/static" "$source" \
		$(PKG_CONFIG_PATH=$pc pkg-config --static --cflags --libs flr) ||
		fail "flrinfo does not build statically from pkg-config --static"
	grep -q 'statically linked' <<<"$(file "$scratch/c/static")" || fail "flrinfo is not static"
	# libflr.a gives a program no name but its flr_ ones.
	others=$(nm -g --defined-only "$libdir/libflr.a" | awk 'NF == 3 && $3 !~ /^flr_/ { print $3 }')
	[ -z "$others" ] || fail "libflr.a exports $others"
	printf '%s\n' "cmake_minimum_required(VERSION 3.16)" "project(flrinfo C)" \
		"find_package(flr 1 REQUIRED)" "add_executable(flrinfo $source)" \
		"target_link_libraries(flrinfo PRIVATE flr::flr)" \
		"add_executable(flrinfo_static $source)" \
		"target_link_libraries(flrinfo_static PRIVATE flr::flr_static)" \
		"target_link_options(flrinfo_static PRIVATE -static)" >"$scratch/c/cmake/CMakeLists.txt"
	{ cmake -S "$scratch/c/cmake" -B "$scratch/c/cmake/build" -DCMAKE_PREFIX_PATH="$prefix" &&
		cmake --build "$scratch/c/cmake/build"; } >/dev/null || fail "find_package(flr) does not build flrinfo"
	grep -q 'statically linked' <<<"$(file "$scratch/c/cmake/build/flrinfo_static")" ||
		fail "flr::flr_static does not make a static flrinfo"
	for program in "$scratch/c/shared" "$scratch/c/static" "$scratch/c/cmake/build/flrinfo" \
		"$scratch/c/cmake/build/flrinfo_static"; do
		LD_LIBRARY_PATH=$libdir "$program" "$example" >"$scratch/c/out" || fail "$program exited $?"
		cmp "$scratch/flrinfo.expected" "$scratch/c/out" || fail "$program printed $(cat "$scratch/c/out")"
	done
	# A broken file: each fault on standard error in its place, status 1.
	local broken
	broken="$(cd "$(dirname "$0")/.." && pwd)/examples/app.flr"
	status=0
	LD_LIBRARY_PATH=$libdir "$scratch/c/shared" "$broken" >/dev/null 2>"$scratch/c/err" || status=$?
	printf '%s\n' "$broken:2:13: error: record checksum is 0xB3, the record sums to 0xB2" \
		"$broken:3:10: error: check record expects 0x0000010E, the data since the address record on line 1 sums to 0x0000010F" \
		>"$scratch/c/err.expected"
	[ "$status" -eq 1 ] && cmp -s "$scratch/c/err.expected" "$scratch/c/err" ||
		fail "flrinfo on a broken file: status $status, $(cat "$scratch/c/err")"
	# The installed copy is the one loaded, not one in the build tree.
	grep -q "$libdir/libflr.so.1" <<<"$(LD_LIBRARY_PATH=$libdir ldd "$scratch/c/shared")" ||
		fail "flrinfo does not load the installed libflr.so.1"
}

# The Python package installed in the directory given, on the library in
# libdir found as the dynamic linker finds it: the README's example runs,
# and the module imported is that one.
check_python() {
	local packages=$1 libdir=$2 example=$1/../../../share/doc/flrload/example.flr
	local source
	source=$(cd "$(dirname "$0")/.." && pwd)
	[ -f "$packages/flr/__init__.py" ] && [ -f "$packages/flr/_ffi.py" ] && [ -f "$packages/flr/py.typed" ] ||
		fail "the flr package is not in $packages"
	[ -z "$(find "$packages/flr" -name __pycache__)" ] || fail "__pycache__ is installed"
	# No LD_LIBRARY_PATH: the package finds the library installed with it.
	out=$(cd "$scratch" && PYTHONPATH=$packages PYTHONDONTWRITEBYTECODE=1 \
		/usr/bin/python3 "$source/examples/blocks.py" "$source/examples/example.flr" 2>&1) ||
		fail "the installed flr package: $out"
	[ "$out" = "0x00001000: 5 bytes" ] || fail "blocks.py printed $out"
	out=$(cd "$scratch" && PYTHONPATH=$packages PYTHONDONTWRITEBYTECODE=1 \
		/usr/bin/python3 -c 'import flr; print(flr.__file__); print(flr._library_path())')
	[ "$out" = "$packages/flr/__init__.py
$(cd "$libdir" && pwd)/libflr.so.1" ] || fail "flr came from $out"
	# The package's own tests pass on it, as installed, on the system python3.
	if [ "${3:-}" = tests ]; then
		out=$(cd "$scratch" && PYTHONPATH=$packages PYTHONDONTWRITEBYTECODE=1 \
			FLRCHECK=$packages/../../../bin/flrcheck FLRPACK=$packages/../../../bin/flrpack \
			/usr/bin/python3 -m pytest -q -p no:cacheprovider "$source/python/tests" 2>&1) ||
			fail "the installed flr package fails its tests: $out"
	fi
}

case $mode in
prefix)
	cmake --install "$build" --prefix "$scratch/p" >/dev/null
	lib=$(cd "$scratch/p" && dirname "$(find . -name libflr.so.1)")
	for f in bin/flrload bin/flrpack bin/flrcheck include/flr.h include/flr_version.h \
		"$lib/libflr.so.1" "$lib/libflr.so" \
		"$lib/libflr.a" "$lib/pkgconfig/flr.pc" "$lib/cmake/flr/flrConfig.cmake" \
		share/cmake/flr-tools/flr-toolsConfig.cmake share/cmake/flr-tools/FlrAddImage.cmake \
		share/man/man3/libflr.3.gz share/man/man1/flrload.1.gz \
		share/man/man1/flrpack.1.gz share/man/man1/flrcheck.1.gz \
		share/man/man5/flr.5.gz \
		share/doc/flrload/README.md share/doc/flrload/NEWS share/doc/flrload/example.flr \
		share/doc/flrload/copyright share/doc/flrload/changelog.gz; do
		[ -f "$scratch/p/$f" ] || fail "$f is not installed"
	done
	[ -x "$scratch/p/bin/flrload" ] && [ -x "$scratch/p/bin/flrpack" ] ||
		fail "the tools are not executable"
	check_example "$scratch/p/bin/flrload" "$scratch/p/share/doc/flrload/example.flr"
	# The installed packer gives back the same image through the loader.
	(cd "$scratch/run" && "$scratch/p/bin/flrpack" out.bin >repacked.flr && mkdir again &&
		cd again && "$scratch/p/bin/flrload" ../repacked.flr >/dev/null) ||
		fail "the installed flrpack and flrload do not round-trip"
	cmp "$scratch/run/out.bin" "$scratch/run/again/out.bin" || fail "the round trip changed the image"
	# The installed checker finds the example clean and makes the same image.
	"$scratch/p/bin/flrcheck" -q -o "$scratch/run/checked.bin" "$scratch/p/share/doc/flrload/example.flr" ||
		fail "the installed flrcheck exited $?"
	cmp "$scratch/run/out.bin" "$scratch/run/checked.bin" || fail "flrcheck's image differs"
	check_library "$scratch/p" "$(cd "$(dirname "$0")/.." && pwd)/examples/flrinfo.c"
	if [ -x /usr/bin/python3 ]; then
		python=$(cd "$scratch/p" && find . -path '*/dist-packages/flr/__init__.py')
		[ -n "$python" ] || fail "the flr package for Python is not installed"
		python=${python#./}
		check_python "$scratch/p/$(dirname "$(dirname "$python")")" "$scratch/p/$lib"
	fi
	;;
pip)
	# pip from a copy of the repository, offline, into an environment that
	# sees Debian's python3-cffi.
	mkdir "$scratch/clone"
	(cd "$(dirname "$0")/.." && git ls-files -z --cached --others --exclude-standard |
		xargs -0 tar -cf -) | tar -xf - -C "$scratch/clone"
	/usr/bin/python3 -m venv --system-site-packages "$scratch/venv"
	out=$("$scratch/venv/bin/pip" install --no-index --no-cache-dir "$scratch/clone/python" 2>&1) ||
		fail "pip install ./python: $out"
	out=$(cd "$scratch" && LD_LIBRARY_PATH=$build/libflr "$scratch/venv/bin/python" \
		"$scratch/clone/examples/blocks.py" "$scratch/clone/examples/example.flr" 2>&1) ||
		fail "flr installed by pip: $out"
	[ "$out" = "0x00001000: 5 bytes" ] || fail "blocks.py printed $out"
	;;
man-lint)
	cmake --install "$build" --prefix "$scratch/p" >/dev/null
	for page in "$scratch"/p/share/man/man*/*.gz; do
		out=$( { zcat "$page" | mandoc -T lint; zcat "$page" | groff -ww -z -man; } 2>&1) ||
			fail "$(basename "$page"): a linter failed: $out"
		[ -z "$out" ] || fail "$(basename "$page"): $out"
	done
	;;
package)
	(cd "$build" && cpack -G DEB -B "$scratch/pkg" >/dev/null)
	deb=$(ls "$scratch"/pkg/flrload_*.deb)
	lib1=$(ls "$scratch"/pkg/libflr1_*.deb)
	dev=$(ls "$scratch"/pkg/libflr-dev_*.deb)
	py=$(ls "$scratch"/pkg/python3-flr_*_all.deb)
	info=$(dpkg-deb -f "$deb" Package Version Maintainer Depends Description)
	grep -qx 'Package: flrload' <<<"$info" || fail "package name: $info"
	grep -qx "Version: $version" <<<"$info" || fail "package version: $info"
	grep -q '^Maintainer: .*<.*@.*>' <<<"$info" || fail "maintainer: $info"
	grep -q '^Depends: .*libc6' <<<"$info" || fail "no libc6 dependency: $info"
	deps=$(sed -n 's/^Depends: //p' <<<"$info" | tr ',' '\n' | sed 's/ *(.*//; s/^ *//')
	for d in $deps; do
		case $d in libc6 | libstdc++6 | libgcc-s1 | libelf1 | libnettle8 | zlib1g) ;; *) fail "unexpected dependency $d" ;; esac
	done
	# Debian's own checker: no errors and no warnings. libflr1 runs
	# ldconfig through dpkg's trigger alone, with no maintainer script
	# that would leave it in state rc after dpkg -r.
	for p in "$deb" "$lib1" "$dev" "$py"; do
		lint=$(lintian --allow-root --fail-on error "$p" 2>&1) || fail "lintian: $lint"
		[ -z "$lint" ] || fail "lintian: $lint"
	done
	scripts=$(dpkg-deb -I "$lib1" | awk '$NF ~ /^(preinst|postinst|prerm|postrm)$/ { print $NF }')
	[ -z "$scripts" ] || fail "libflr1 has maintainer scripts: $scripts"
	grep -qx 'activate-noawait ldconfig' <<<"$(dpkg-deb -I "$lib1" triggers)" ||
		fail "libflr1 has no ldconfig trigger: $(dpkg-deb -I "$lib1" triggers)"
	grep -q "python3-cffi" <<<"$(dpkg-deb -f "$py" Depends)" || fail "python3-flr must depend on python3-cffi"
	grep -qF "libflr1 (>= $version)" <<<"$(dpkg-deb -f "$py" Depends)" || fail "python3-flr must depend on libflr1"
	[ "$(dpkg-deb -f "$lib1" Package Section)" = "$(printf 'Package: libflr1\nSection: libs')" ] ||
		fail "libflr1: $(dpkg-deb -f "$lib1" Package Section)"
	grep -qF "libflr1 (= $version)" <<<"$(dpkg-deb -f "$dev" Depends)" || fail "libflr-dev must depend on libflr1 of its version"
	grep -qxF "libflr 1 libflr1 (>= $version)" <<<"$(dpkg-deb -I "$lib1" shlibs)" || fail "libflr1 has no shlibs entry"
	grep -qx same <<<"$(dpkg-deb -f "$lib1" Multi-Arch)" || fail "libflr1 is not Multi-Arch: same"
	grep -qF "libelf-dev" <<<"$(dpkg-deb -f "$dev" Depends)" || fail "libflr-dev must depend on libelf-dev"
	# The symbols file lists every name the library exports, at its
	# version node, and no other: dpkg-gensymbols, as a package build
	# runs it, finds no difference.
	mkdir -p "$scratch/gensymbols/debian" "$scratch/gensymbols/pkg"
	printf 'Source: flrload\n\nPackage: libflr1\nArchitecture: any\n' \
		>"$scratch/gensymbols/debian/control"
	dpkg-deb -e "$lib1" "$scratch/gensymbols/control"
	dpkg-deb -x "$lib1" "$scratch/gensymbols/pkg"
	(cd "$scratch/gensymbols" && dpkg-gensymbols -plibflr1 -v"$version" -Ppkg \
		-Icontrol/symbols -O"$scratch/gensymbols/out" -c4 </dev/null >diff 2>&1) ||
		fail "libflr1's symbols file and its library differ: $(cat "$scratch/gensymbols/diff")"
	for p in "$deb" "$lib1" "$dev" "$py"; do
		dpkg-deb -x "$p" "$scratch/root"
	done
	# The package's flr.pc names /usr, not a path relative to itself.
	pc=$(find "$scratch/root/usr/lib" -name flr.pc)
	grep -qx 'prefix=/usr' "$pc" || fail "the package's flr.pc: $(head -1 "$pc")"
	(cd "$scratch/root" && md5sum --quiet -c <(dpkg-deb -I "$dev" md5sums)) ||
		fail "libflr-dev's md5sums do not match its files"
	for doc in flrload libflr1 libflr-dev python3-flr; do
		grep -qx 'License: ISC' "$scratch/root/usr/share/doc/$doc/copyright" ||
			fail "$doc's copyright file does not name the ISC licence"
		# Its licence text, as copyright-format indents it, is LICENSE.
		sed -n '/^License: ISC$/,$ { /^License:/d; s/^ //; s/^\.$//; p }' \
			"$scratch/root/usr/share/doc/$doc/copyright" >"$scratch/licence"
		cmp -s "$scratch/licence" "$(dirname "$0")/../LICENSE" ||
			fail "$doc's copyright file and LICENSE differ: $(diff "$scratch/licence" \
				"$(dirname "$0")/../LICENSE")"
	done
	for f in usr/bin/flrload usr/bin/flrpack usr/bin/flrcheck usr/share/man/man1/flrload.1.gz \
		usr/share/man/man1/flrcheck.1.gz \
		usr/share/man/man1/flrpack.1.gz usr/share/man/man5/flr.5.gz usr/share/man/man3/libflr.3.gz \
		usr/include/flr.h usr/include/flr_version.h usr/share/doc/flrload/copyright \
		usr/share/doc/flrload/changelog.gz; do
		[ -f "$scratch/root/$f" ] || fail "$f is not in the packages"
	done
	# The package installs under /usr, whatever prefix the build was set up for.
	for page in "$scratch"/root/usr/share/man/man*/*.gz; do
		! zgrep -q '/usr/local/share' "$page" || fail "$(basename "$page") names a /usr/local path"
	done
	check_example "$scratch/root/usr/bin/flrload" "$scratch/root/usr/share/doc/flrload/example.flr"
	# Its flr.pc names /usr: the unpacked tree stands there as a sysroot.
	PKG_CONFIG_SYSROOT_DIR=$scratch/root \
		check_library "$scratch/root/usr" "$scratch/root/usr/share/doc/libflr-dev/examples/flrinfo.c"
	check_python "$scratch/root/usr/lib/python3/dist-packages" \
		"$(dirname "$(find "$scratch/root/usr/lib" -name libflr.so.1)")" tests
	;;
*)
	fail "unknown mode $mode"
	;;
esac
echo "ok: $mode"

#!/usr/bin/env bash
# The tool as it is installed: into a prefix, as man pages, as a Debian
# package. Usage: install_test.sh prefix|man-lint|package BUILD_DIR
set -euo pipefail
mode=$1
build=$2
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

case $mode in
prefix)
	cmake --install "$build" --prefix "$scratch/p" >/dev/null
	for f in bin/flrload bin/flrpack bin/flrcheck share/man/man1/flrload.1.gz \
		share/man/man1/flrpack.1.gz share/man/man1/flrcheck.1.gz \
		share/man/man5/flr.5.gz \
		share/doc/flrload/README.md share/doc/flrload/example.flr \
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
	info=$(dpkg-deb -f "$deb" Package Version Maintainer Depends Description)
	grep -qx 'Package: flrload' <<<"$info" || fail "package name: $info"
	grep -qx 'Version: 1.0.0' <<<"$info" || fail "package version: $info"
	grep -q '^Maintainer: .*<.*@.*>' <<<"$info" || fail "maintainer: $info"
	grep -q '^Depends: .*libc6' <<<"$info" || fail "no libc6 dependency: $info"
	deps=$(sed -n 's/^Depends: //p' <<<"$info" | tr ',' '\n' | sed 's/ *(.*//; s/^ *//')
	for d in $deps; do
		case $d in libc6 | libstdc++6 | libgcc-s1 | libelf1) ;; *) fail "unexpected dependency $d" ;; esac
	done
	# Debian's own checker: no errors and no warnings.
	lint=$(lintian --allow-root --fail-on error,warning "$deb" 2>&1) || fail "lintian: $lint"
	dpkg-deb -x "$deb" "$scratch/root"
	grep -qx 'License: ISC' "$scratch/root/usr/share/doc/flrload/copyright" ||
		fail "the package's copyright file does not name the ISC licence"
	for f in usr/bin/flrload usr/bin/flrpack usr/bin/flrcheck usr/share/man/man1/flrload.1.gz \
		usr/share/man/man1/flrcheck.1.gz \
		usr/share/man/man1/flrpack.1.gz usr/share/man/man5/flr.5.gz \
		usr/share/doc/flrload/copyright usr/share/doc/flrload/changelog.gz; do
		[ -f "$scratch/root/$f" ] || fail "$f is not in the package"
	done
	# The package installs under /usr, whatever prefix the build was set up for.
	for page in "$scratch"/root/usr/share/man/man*/*.gz; do
		! zgrep -q '/usr/local/share' "$page" || fail "$(basename "$page") names a /usr/local path"
	done
	check_example "$scratch/root/usr/bin/flrload" "$scratch/root/usr/share/doc/flrload/example.flr"
	;;
*)
	fail "unknown mode $mode"
	;;
esac
echo "ok: $mode"

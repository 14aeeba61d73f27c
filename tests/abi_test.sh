#!/usr/bin/env bash
# libflr's ABI against the 1.0 baseline kept in libflr/abi: the library as
# built must differ from it only as 1.x may (functions added, structs
# grown at their end); a build whose structs grew serves programs built
# against this header; a field put in the middle of a struct is caught.
# Usage: abi_test.sh baseline|growth|update SOURCE_DIR BUILD_DIR
# (update writes the baseline anew: for a new major version only.)
set -euo pipefail
mode=$1
source=$(cd "$2" && pwd)
build=$(cd "$3" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
	echo "FAIL: $*" >&2
	exit 1
}

# The library's ABI as abidw sees it through the public header, the
# units' paths taken relative to the source tree.
describe() {
	local library=$1 headers=$2 out=$3
	abidw --header-file "$headers/flr.h" --header-file "$build/libflr/include/flr_version.h" \
		--drop-private-types --drop-undefined-syms --no-corpus-path --no-comp-dir-path \
		--no-show-locs --out-file "$out" "$library"
	sed -i "s|path='$(dirname "$headers")/|path='|" "$out"
}

# abidiff's verdict on the baseline against a library, true when only
# what 1.x may change changed: functions added, and structs grown by
# fields after all of their 1.0 fields. Every line of abidiff's report
# must be one that says so; any other (a member moved or removed, a
# function removed or changed) is a break.
compare() {
	local status=0
	abidiff --no-added-syms "$source/libflr/abi/libflr.so.1.abi" "$1" >"$scratch/report" 2>&1 ||
		status=$?
	[ "$status" -eq 0 ] && return 0
	(( (status & 3) == 0 )) || fail "abidiff could not compare: $(cat "$scratch/report")"
	perl -ne '
		BEGIN { $ok = 1; $old = -1 }
		s/^\s+//; s/\s+$//;
		if (/^type size changed from (\d+) to (\d+) \(in bits\)$/) {
			$old = $1; $ok = 0 if $2 <= $1; next;
		}
		if (/^\x27[^\x27]*\x27, at offset (\d+) \(in bits\)$/) {
			$ok = 0 if $old < 0 || $1 < $old; next;
		}
		next if /^$/ || /^Functions changes summary: 0 Removed, \d+ Changed.*, 0 Added( \(\d+ filtered out\))? functions?$/ ||
		    /^Variables changes summary: 0 Removed, 0 Changed, 0 Added variables?$/ ||
		    /^\d+ functions? with some indirect sub-type changes?:$/ ||
		    /^\[C\] \x27function .*\x27 has some indirect sub-type changes:$/ ||
		    /^parameter \d+ of type \x27.*\x27 has sub-type changes:$/ ||
		    /^in (pointed to|unqualified underlying) type \x27.*\x27:$/ ||
		    /^underlying type \x27struct flr_\w+\x27 changed:$/ ||
		    /^\d+ data member (insertion|change)s?:$/ ||
		    /^type of \x27.*\x27 changed:$/ || /^type size hasn\x27t changed$/;
		print STDERR "not a growth: $_\n"; $ok = 0;
		END { exit !$ok }' "$scratch/report"
}

# A copy of the source whose flr.h is edited by the perl expression
# given, and its library built.
build_changed() {
	local edit=$1 tree=$scratch/tree
	rm -rf "$tree"
	mkdir -p "$tree"
	(cd "$source" && git ls-files -z --cached --others --exclude-standard |
		xargs -0 tar -cf - 2>/dev/null) | tar -xf - -C "$tree"
	perl -0pi -e "$edit" "$tree/libflr/flr.h"
	cmp -s "$source/libflr/flr.h" "$tree/libflr/flr.h" && fail "the edit changed nothing"
	cmake -S "$tree" -B "$tree/build" -DBUILD_TESTING=OFF >/dev/null
	cmake --build "$tree/build" --target flr -j "${FLRLOAD_JOBS:-$(nproc)}" >/dev/null
	describe "$tree/build/libflr/libflr.so.1" "$tree/libflr" "$scratch/changed.abi"
}

case $mode in
baseline)
	describe "$build/libflr/libflr.so.1" "$source/libflr" "$scratch/built.abi"
	compare "$scratch/built.abi" ||
		fail "libflr's ABI differs from the 1.0 baseline: $(cat "$scratch/report")"
	;;
growth)
	# Every struct given one more field at its end, as a 1.x may.
	build_changed 's/\n\} (flr_(?:error|diagnostic|block|summary|handlers|image_options|input));/\n\tuint64_t later_field;\n} $1;/g'
	compare "$scratch/changed.abi" ||
		fail "structs grown at their end count as an ABI break: $(cat "$scratch/report")"
	# Programs built against this header, run on the grown library.
	for test in libflr_reader_test libflr_image_test; do
		out=$(LD_LIBRARY_PATH=$scratch/tree/build/libflr "$build/tests/libflr/$test" 2>&1) ||
			fail "$test fails on the grown library: $out"
		# Read whole before it is searched: grep -q leaving early would
		# end ldd by SIGPIPE, which pipefail takes for a failure.
		libraries=$(LD_LIBRARY_PATH=$scratch/tree/build/libflr ldd "$build/tests/libflr/$test")
		grep -qF "$scratch/tree/build/libflr/libflr.so.1" <<<"$libraries" ||
			fail "$test did not load the grown library"
	done
	# A field in the middle of a struct moves the ones after it: a break.
	build_changed 's/(typedef struct flr_block \{\n\tsize_t size;[^\n]*\n)/$1\tuint32_t inserted;\n/'
	! compare "$scratch/changed.abi" 2>/dev/null || fail "a field inserted in the middle of flr_block passed"
	;;
update)
	describe "$build/libflr/libflr.so.1" "$source/libflr" "$source/libflr/abi/libflr.so.1.abi"
	;;
*)
	fail "unknown mode $mode"
	;;
esac
echo "ok: $mode"

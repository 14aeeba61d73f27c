#!/usr/bin/env bash
# A build without ELF input refuses it in both tools, with the words that
# say what to do instead and the tools' statuses for an input refused.
# Usage: no_elf_test.sh BIN_DIR SOURCE_DIR
set -uo pipefail
bin=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
printf '\177ELF' >app.elf
why="app.elf: this build reads no ELF input, which needs libelf: convert the file with the"
why="$why toolchain's objcopy -O ihex and give -I ihex"
failed=0

expect() {
	local what=$1 status=$2 want_status=$3 want_err=$4
	if [ "$status" != "$want_status" ] || [ "$(cat err)" != "$want_err" ] || [ -s out.flr ]; then
		echo "FAIL: $what: status $status, standard error: $(cat err)" >&2
		failed=1
	fi
}

"$bin/flrpack" -I elf -o out.flr app.elf 2>err
expect "flrpack -I elf" $? 1 "flrpack: $why"
"$bin/flrcheck" -q --compare=app.elf -I elf "$source/examples/example.flr" 2>err
expect "flrcheck --compare -I elf" $? 2 "flrcheck: $why"
exit $failed

#!/usr/bin/env bash
# The bash completion as a user meets it: the installed file sourced into
# bash, and what it offers for a few words, compared whole: options from
# each tool's help, the formats after -I and -O, files, and flrload's files
# alone. The zsh and fish files are checked by their shells' parsers where
# those are installed.
# Usage: completion_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/p" >/dev/null
for f in bash-completion/completions/flrload bash-completion/completions/flrpack \
	bash-completion/completions/flrcheck zsh/vendor-completions/_flrload \
	fish/vendor_completions.d/flrpack.fish; do
	[ -f "$scratch/p/share/$f" ] || fail "share/$f is not installed"
done
mkdir "$scratch/project"
touch "$scratch/project/app.hex" "$scratch/project/app.elf" "$scratch/project/boot.hex"

# What the completion offers for the words, the last one being completed,
# sorted, on one line.
offered() {
	(cd "$scratch/project" && PATH=$scratch/p/bin:$PATH bash --norc -c '
		source "$1"
		shift
		COMP_WORDS=("$@")
		COMP_CWORD=$(($# - 1))
		_flr_complete
		printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
	' bash "$scratch/p/share/bash-completion/completions/flrpack" "$@")
}

expect() {
	local want=$1
	shift
	local got
	got=$(offered "$@")
	[ "$got" = "$want" ] || fail "completing '$*': got '$got', want '$want'"
}

expect "--change-addresses= --checksum= " flrpack --ch
expect "--change-addresses= --checksum= --compare= --crop= " flrcheck --c
expect "--info --input-target= " flrcheck --in
expect "--map --max-diffs= " flrcheck --ma
expect "binary elf ihex srec " flrpack -I ""
expect "binary elf flr ihex srec " flrcheck -I ""
expect "ihex " flrpack -I ih
expect "binary ihex srec " flrcheck -O ""
expect "--input-target=ihex " flrpack --input-target=ih
expect "ihex " flrcheck --input-target "=" ih
expect "app.elf app.hex " flrpack -I elf app
expect "app.elf app.hex boot.hex " flrcheck -o ""
expect "app.elf app.hex " flrload app
# Every long option flrpack's help lists is offered after "--".
want=$(PATH=$scratch/p/bin:$PATH flrpack --help | grep -o '^  \(-[A-Za-z], \|    \)--[a-z][a-z-]*=\?' |
	sed 's/.*\(--\)/\1/' | sort -u | tr '\n' ' ')
expect "$want" flrpack --

if command -v zsh >/dev/null; then
	zsh -n "$scratch/p/share/zsh/vendor-completions/_flrload" || fail "zsh cannot parse _flrload"
fi
if command -v fish >/dev/null; then
	fish -n "$scratch/p/share/fish/vendor_completions.d/flrpack.fish" || fail "fish cannot parse flrpack.fish"
fi
echo "completions: bash offers the options, formats and files each word asks for"

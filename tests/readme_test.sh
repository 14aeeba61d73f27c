#!/usr/bin/env bash
# Every example the README gives, run as a new user runs it: from a copy
# of the repository's root with the tools built, each "$ COMMAND" line in
# a code block run by bash, and what it prints (standard output and error)
# compared with the lines the README shows under it. The Quick start's
# command is run after its build step, against the block that follows it.
# Usage: readme_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The repository as the README sees it: examples/ as shipped, libflr/ for
# its header, build/ the tree the tests run.
root=$scratch/repo
mkdir "$root"
cp -r "$src/examples" "$root/examples"
ln -s "$src/libflr" "$root/libflr"
ln -s "$build" "$root/build"

# The examples, one per file: a command and the output it must print.
perl -e '
	my ($readme, $out) = @ARGV;
	open(my $in, "<", $readme) or die "$readme: $!";
	my ($n, $fh, $quick) = (0, undef, 0);
	my $start = sub {
		my ($command) = @_;
		close $fh if $fh;
		$n++;
		open(my $c, ">", sprintf("%s/%03d.command", $out, $n)) or die;
		print $c "$command\n";
		close $c;
		open($fh, ">", sprintf("%s/%03d.expected", $out, $n)) or die;
	};
	while (my $line = <$in>) {
		if ($line =~ /^    \$ (.*)$/) {
			$start->($1);
		} elsif (!$quick && $line =~ /^    cmake -S \. -B build && cmake --build build -j "\$\(nproc\)" && (.*)$/) {
			$start->($1);
			$quick = 1;
			# Its output is the next code block.
			while (($line = <$in>) !~ /^    \S/) {}
			print $fh substr($line, 4);
			while (($line = <$in>) =~ /^    /) { print $fh substr($line, 4); }
			close $fh;
			undef $fh;
		} elsif ($fh && $line =~ /^    (.*)$/s) {
			print $fh $1;
		} elsif ($fh) {
			close $fh;
			undef $fh;
		}
	}
	close $fh if $fh;
	print "$n\n";
' "$src/README.md" "$scratch" >"$scratch/count"
[ "$(cat "$scratch/count")" -gt 10 ] || { echo "FAIL: only $(cat "$scratch/count") examples found" >&2; exit 1; }

# The system's own programs first, as on a fresh Debian machine: its
# python3 is the one with python3-cffi.
export PATH=/usr/bin:/bin:$PATH

failed=0
for command in "$scratch"/*.command; do
	expected=${command%.command}.expected
	(cd "$root" && bash -c "$(cat "$command")" >"$scratch/got" 2>&1) || true
	if ! cmp -s "$expected" "$scratch/got"; then
		echo "FAIL: $(cat "$command")" >&2
		diff "$expected" "$scratch/got" >&2 || true
		failed=1
	fi
done
# What the examples leave in the root is what the clone's .gitignore
# keeps out of git status.
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
	for left in $(cd "$root" && ls -A); do
		case $left in examples | libflr | build) continue ;; esac
		git -C "$src" check-ignore -q --no-index "$left" ||
			{ echo "FAIL: the examples leave $left, which .gitignore does not name" >&2; failed=1; }
	done
fi
exit $failed

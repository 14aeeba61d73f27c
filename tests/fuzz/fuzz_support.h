// What the fuzz targets share: a broken rule aborts the run, so that
// libFuzzer keeps the input; and their scratch files go under TMPDIR.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline void
require(bool holds, const char *rule)
{
	if (!holds) {
		std::fprintf(stderr, "broken rule: %s\n", rule);
		std::abort();
	}
}

// A mkstemp or mkdtemp template for name under TMPDIR, or /tmp.
inline std::string
scratch_template(const char *name)
{
	const char *tmp = std::getenv("TMPDIR");
	return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name + ".XXXXXX";
}

// A directory of the run's own, and the parser's console sent nowhere:
// it is not what is checked, and would flood the run.
inline std::string
start_fuzz_run(const char *name, std::FILE *&console)
{
	std::string work = scratch_template(name);
	require(mkdtemp(work.data()) != nullptr, "a work directory");
	console = std::fopen("/dev/null", "w");
	require(console != nullptr, "the console is /dev/null");
	return work;
}

// Runs one command with its standard output sent to a file and prints, on
// one line: wall, user and system seconds, peak RSS in KiB, the read and
// write system calls it made and the bytes it wrote (from /proc, read
// before the process is reaped).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

static double
seconds(const timeval &tv)
{
	return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

int
main(int argc, char **argv)
{
	if (argc < 3) {
		std::fprintf(stderr, "usage: %s stdout-file command [arg ...]\n", argv[0]);
		return 2;
	}
	timespec start, end;
	clock_gettime(CLOCK_MONOTONIC, &start);
	pid_t pid = fork();
	if (pid < 0) {
		std::perror("fork");
		return 1;
	}
	if (pid == 0) {
		int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (out < 0 || dup2(out, 1) < 0)
			_exit(126);
		execvp(argv[2], argv + 2);
		_exit(127);
	}
	siginfo_t info;
	if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0) {
		std::perror("waitid");
		return 1;
	}
	clock_gettime(CLOCK_MONOTONIC, &end);
	unsigned long long syscr = 0, syscw = 0, wchar = 0;
	std::ifstream io("/proc/" + std::to_string(pid) + "/io");
	for (std::string key; io >> key;) {
		unsigned long long value;
		io >> value;
		if (key == "syscr:")
			syscr = value;
		else if (key == "syscw:")
			syscw = value;
		else if (key == "wchar:")
			wchar = value;
	}
	int status;
	rusage usage;
	if (wait4(pid, &status, 0, &usage) != pid) {
		std::perror("wait4");
		return 1;
	}
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		std::fprintf(stderr, "%s: %s did not exit with status 0\n", argv[0], argv[2]);
		return 1;
	}
	double wall = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
	std::printf("%.3f %.3f %.3f %ld %llu %llu %llu\n", wall, seconds(usage.ru_utime),
	    seconds(usage.ru_stime), usage.ru_maxrss, syscr, syscw, wchar);
	return 0;
}

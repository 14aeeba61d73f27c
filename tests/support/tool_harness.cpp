#include "tool_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

static std::string
read_file(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw std::runtime_error("cannot read " + path.string());
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

scratch_dir::scratch_dir()
{
	const char *tmp = std::getenv("TMPDIR");
	std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
	    "/flrload-test.XXXXXX";
	if (mkdtemp(templ.data()) == nullptr)
		throw std::runtime_error("mkdtemp failed");
	root_ = templ;
	fs::create_directory(work());
}

scratch_dir::~scratch_dir()
{
	std::error_code ignored;
	fs::remove_all(root_, ignored);
}

void
scratch_dir::put(const std::string &name, const std::string &bytes) const
{
	std::ofstream out(work() / name, std::ios::binary | std::ios::trunc);
	out << bytes;
	if (!out.flush())
		throw std::runtime_error("cannot write " + name);
}

std::string
scratch_dir::get(const std::string &name) const
{
	return read_file(work() / name);
}

bool
scratch_dir::has(const std::string &name) const
{
	return fs::exists(fs::symlink_status(work() / name));
}

static std::string
tool_path(const char *built, const char *name)
{
	const char *dir = std::getenv("FLRLOAD_TEST_TOOLS");
	return dir == nullptr || *dir == '\0' ? built : (fs::path(dir) / name).string();
}

const char *
flrload_path()
{
	static const std::string path = tool_path(FLRLOAD_BIN, "flrload");
	return path.c_str();
}

const char *
flrpack_path()
{
	static const std::string path = tool_path(FLRPACK_BIN, "flrpack");
	return path.c_str();
}

const char *
flrcheck_path()
{
	static const std::string path = tool_path(FLRCHECK_BIN, "flrcheck");
	return path.c_str();
}

// In the child: become the run the caller asked for, or die trying. The
// console goes to pipes, so that a file-size limit meant for out.bin does
// not clip it.
[[noreturn]] static void
exec_tool(const scratch_dir &dir, const tool_run &how, int out, int err)
{
	std::vector<std::string> words = how.wrapper;
	words.push_back(how.program);
	words.insert(words.end(), how.args.begin(), how.args.end());
	std::vector<char *> argv;
	for (auto &w : words)
		argv.push_back(w.data());
	argv.push_back(nullptr);

	int in = how.stdin_fd >= 0 ? how.stdin_fd : open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (how.stdout_fd >= 0)
		out = how.stdout_fd;
	if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
	    chdir(dir.work().c_str()) != 0)
		_exit(126);
	// A sanitized tool's leak check stops every thread with ptrace, which
	// it cannot do while strace holds the process.
	if (!how.wrapper.empty()) {
		const char *asan = std::getenv("ASAN_OPTIONS");
		std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
		setenv("ASAN_OPTIONS", options.c_str(), 1);
	}
	if ((how.close_stdin && close(0) != 0) || (how.close_stdout && close(1) != 0) ||
	    (how.close_stderr && close(2) != 0))
		_exit(126);
	// The tool starts as a shell would start it, whatever this test was
	// started with (nohup ignores SIGHUP; a test asks for that itself).
	for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE})
		signal(sig, SIG_DFL);
	umask(how.umask_bits);
	if (how.file_size_limit != RLIM_INFINITY) {
		struct rlimit limit = {how.file_size_limit, how.file_size_limit};
		// The tool must ignore SIGXFSZ itself.
		signal(SIGXFSZ, SIG_DFL);
		if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
			_exit(126);
	}
	if (how.cpu_seconds_limit != RLIM_INFINITY) {
		struct rlimit limit = {how.cpu_seconds_limit, how.cpu_seconds_limit};
		if (setrlimit(RLIMIT_CPU, &limit) != 0)
			_exit(126);
	}
	// A signal's core file would land among the files a test compares.
	struct rlimit no_core = {0, 0};
	if (setrlimit(RLIMIT_CORE, &no_core) != 0)
		_exit(126);
	execvp(argv[0], argv.data());
	_exit(127);
}

// Drains both pipes until the child has closed them.
static void
collect(int out_fd, int err_fd, std::string &out, std::string &err)
{
	struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
	std::string *sinks[2] = {&out, &err};
	int open_count = 2;
	char buf[65536];

	while (open_count > 0) {
		if (poll(fds, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			throw std::runtime_error("poll failed");
		}
		for (int i = 0; i < 2; i++) {
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			ssize_t n = read(fds[i].fd, buf, sizeof buf);
			if (n > 0) {
				sinks[i]->append(buf, size_t(n));
				continue;
			}
			close(fds[i].fd);
			fds[i].fd = -1;
			open_count--;
		}
	}
}

tool_result
run_tool(const scratch_dir &dir, const tool_run &how)
{
	int out_pipe[2], err_pipe[2];
	if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
		throw std::runtime_error("pipe2 failed");

	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	if (pid == 0)
		exec_tool(dir, how, out_pipe[1], err_pipe[1]);
	close(out_pipe[1]);
	close(err_pipe[1]);
	if (how.while_running)
		how.while_running(pid);

	tool_result result;
	collect(out_pipe[0], err_pipe[0], result.out, result.err);
	int wstatus;
	struct rusage usage;
	if (wait4(pid, &wstatus, 0, &usage) != pid)
		throw std::runtime_error("wait4 failed");
	result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
	result.peak_rss_kib = usage.ru_maxrss;
	return result;
}

bool
wait_for_open_file(pid_t pid, const fs::path &dir)
{
	const std::string prefix = fs::canonical(dir).string() + "/";
	const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
	const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
	for (int tries = 0; tries < 6000; tries++) {
		// A tool that has ended (a zombie, not yet reaped) opens nothing
		// more: a minute's wait would only make a failing test slow.
		std::ifstream st(stat);
		std::string fields;
		std::getline(st, fields);
		std::size_t paren = fields.rfind(')');
		if (paren != std::string::npos && paren + 2 < fields.size() && fields[paren + 2] == 'Z')
			return false;
		std::error_code ec;
		for (const auto &e : fs::directory_iterator(fds, ec)) {
			fs::path target = fs::read_symlink(e.path(), ec);
			if (!ec && target.string().compare(0, prefix.size(), prefix) == 0 &&
			    target.string().find('/', prefix.size()) == std::string::npos)
				return true;
		}
		usleep(10000);
	}
	return false;
}

std::vector<std::string>
names_in(const fs::path &dir)
{
	std::vector<std::string> names;
	for (const auto &e : fs::directory_iterator(dir))
		names.push_back(e.path().filename().string());
	std::sort(names.begin(), names.end());
	return names;
}

tool_result
load(const scratch_dir &dir, const std::string &input)
{
	dir.put("in.flr", input);
	return run_tool(dir);
}

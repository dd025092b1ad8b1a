// SPDX-License-Identifier: ISC

#include "job.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

// What a supervised job asked of the system. Its thread owns it until the
// job is reaped and the thread joined, but for `program`, which the job's
// watcher reads meanwhile.
struct Supervisor {
	int listener = -1;
	bool real_waits = false;
	bool tree = false;
	// The program's process: the first that made a call the filter
	// hands on and, in a tree, runs the program.
	std::atomic<pid_t> program{-1};
	std::vector<long> waits;
	std::vector<Kill> kills;
	int program_exit = -1;
	bool program_stopped = false; // stopped when something continued it
	bool capped = false;

	~Supervisor()
	{
		if (listener != -1)
			close(listener);
	}
};

// The filter needs seccomp's headers, and the audit architecture of the
// system call numbers that it compares: this runner's own, which is also
// the system's view of a program that qemu-user runs. Where either is
// missing, or a build pretends so (SUSPENDAFTER_TEST_UNKNOWN_CPU), no job
// is supervised, the cases that need it skip and say why, and every other
// case runs.
#if __has_include(<linux/seccomp.h>)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#define SUSPENDAFTER_FILTER
#if defined(SUSPENDAFTER_TEST_UNKNOWN_CPU)
#undef SUSPENDAFTER_FILTER
#elif defined(__x86_64__) // and x32, whose numbers carry its own bit
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && !defined(__ARMEB__) // armhf and armel
constexpr unsigned kArch = AUDIT_ARCH_ARM;
#elif defined(__i386__)
constexpr unsigned kArch = AUDIT_ARCH_I386;
#elif defined(__mips__) && defined(__MIPSEL__) && _MIPS_SIM == _ABI64
constexpr unsigned kArch = AUDIT_ARCH_MIPSEL64;
#elif defined(__mips__) && defined(__MIPSEL__) && _MIPS_SIM == _ABIO32
constexpr unsigned kArch = AUDIT_ARCH_MIPSEL;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned kArch = AUDIT_ARCH_PPC64LE;
#elif defined(__s390x__)
constexpr unsigned kArch = AUDIT_ARCH_S390X;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr unsigned kArch = AUDIT_ARCH_RISCV64;
#elif defined(__loongarch64)
constexpr unsigned kArch = AUDIT_ARCH_LOONGARCH64;
#else
#undef SUSPENDAFTER_FILTER
#endif
#ifndef SUSPENDAFTER_FILTER
constexpr const char *kNoFilter =
    "the supervisor's filter knows no system call numbers for this CPU";
#endif
#else
constexpr const char *kNoFilter =
    "the supervisor needs seccomp, whose headers this system has not";
#endif

namespace {

// The waits. Where time_t was 32 bits wide, glibc and musl both wait with
// clock_nanosleep_time64, whose timespec is 64 bits wide.
constexpr unsigned kWaits[] = {
    __NR_nanosleep,
    __NR_clock_nanosleep,
#ifdef __NR_clock_nanosleep_time64
    __NR_clock_nanosleep_time64,
#endif
};

// The timespec of each of those calls, as the kernel reads it.
struct Timespec64 {
	long long sec, nsec;
};
struct TimespecLong {
	long sec, nsec;
};

// Waits, kill() and exit_group() go to the supervisor; everything else
// runs as usual.
// Calls made through another architecture's entry (32-bit on a 64-bit
// kernel) are let through: no build of the program makes them. Built
// between fork and exec, on the stack.
int
install_filter()
{
#ifdef SUSPENDAFTER_FILTER
	constexpr size_t kCalls = std::size(kWaits) + 2;
	unsigned calls[kCalls];
	std::copy(std::begin(kWaits), std::end(kWaits), calls);
	calls[kCalls - 2] = __NR_kill;
	calls[kCalls - 1] = __NR_exit_group;
	sock_filter code[4 + kCalls + 2];
	size_t n = 0;
	code[n++] =
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
	code[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0);
	code[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
	code[n++] =
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
	// Each match jumps past the matches left and the ALLOW.
	for (size_t i = 0; i < kCalls; i++)
		code[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, calls[i],
		    static_cast<unsigned char>(kCalls - i), 0);
	code[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
	code[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
	sock_fprog prog = {static_cast<unsigned short>(n), code};
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		return -1;
	return int(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
	    SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
#else
	errno = ENOSYS;
	return -1;
#endif
}

// Whether a thread is its process's first: under qemu-user, the program's
// own calls are made by that thread, and qemu's threads of its own make
// waits that are not the program's.
[[maybe_unused]] bool
leads_its_process(pid_t tid)
{
	std::string path = "/proc/" + std::to_string(tid) + "/status";
	FILE *f = std::fopen(path.c_str(), "r");
	// Gone, or going, so that its status no longer reads: a thread
	// blocked in a call that the supervisor holds can go only by being
	// killed, as qemu's own threads are when the program exits; so the
	// call never ended, and whose it was cannot be told.
	if (f == nullptr)
		return false;
	long tgid = -1;
	char line[256];
	while (std::fgets(line, sizeof line, f) != nullptr)
		if (std::sscanf(line, "Tgid: %ld", &tgid) == 1)
			break;
	std::fclose(f);
	return tgid == tid;
}

// A process's state letter (T: stopped, t: stopped by its tracer) and its
// parent, from /proc/PID/stat; 0 where it is gone.
char
proc_state(pid_t pid, pid_t *ppid = nullptr)
{
	std::string path = "/proc/" + std::to_string(pid) + "/stat";
	std::ifstream f(path);
	std::string line;
	std::getline(f, line);
	// The name, in parentheses, may hold anything: what follows the
	// last parenthesis is "S PPID ...".
	size_t at = line.rfind(')');
	char state = 0;
	long parent = 0;
	if (at == std::string::npos ||
	    std::sscanf(line.c_str() + at + 1, " %c %ld", &state, &parent) != 2)
		return 0;
	if (ppid != nullptr)
		*ppid = pid_t(parent);
	return state;
}

// Whether a process runs the program under test: its executable, or, under
// an emulator, the program given to the emulator as binfmt_misc gives it
// (INTERPRETER PROGRAM NAME ARGS...) or as a test names it (EMULATOR -0 NAME
// PROGRAM ARGS...). A shell or a wrapper whose arguments merely hold the
// program is not it.
[[maybe_unused]] bool
runs_program(pid_t pid)
{
	static const std::string exe = [] {
		char real[PATH_MAX];
		return std::string(
		    realpath(program().c_str(), real) != nullptr ? real :
								   program());
	}();
	std::string proc = "/proc/" + std::to_string(pid);
	char buf[PATH_MAX];
	ssize_t n = readlink((proc + "/exe").c_str(), buf, sizeof buf);
	if (n > 0 && std::string(buf, size_t(n)) == exe)
		return true;
#ifdef EMULATOR
	std::ifstream f(proc + "/cmdline");
	std::vector<std::string> args;
	for (std::string arg; args.size() < 4 && std::getline(f, arg, '\0');)
		args.push_back(arg);
	return (args.size() > 1 && args[1] == program()) ||
	    (args.size() > 3 && args[0] == EMULATOR && args[3] == program());
#else
	return false;
#endif
}

bool
send_fd(int sock, int fd)
{
	char byte = 0;
	iovec iov = {&byte, 1};
	alignas(cmsghdr) char space[CMSG_SPACE(sizeof fd)] = {};
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = space;
	msg.msg_controllen = sizeof space;
	cmsghdr *c = CMSG_FIRSTHDR(&msg);
	c->cmsg_level = SOL_SOCKET;
	c->cmsg_type = SCM_RIGHTS;
	c->cmsg_len = CMSG_LEN(sizeof fd);
	std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
	return sendmsg(sock, &msg, 0) == 1;
}

int
recv_fd(int sock)
{
	char byte;
	iovec iov = {&byte, 1};
	alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = space;
	msg.msg_controllen = sizeof space;
	if (recvmsg(sock, &msg, MSG_CMSG_CLOEXEC) != 1)
		return -1;
	cmsghdr *c = CMSG_FIRSTHDR(&msg);
	if (c == nullptr || c->cmsg_type != SCM_RIGHTS)
		return -1;
	int fd;
	std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
	return fd;
}

// A new PID namespace for the next child: as root, or, for anyone, inside a
// new user namespace where the kernel allows those.
bool
unshare_pid()
{
	return unshare(CLONE_NEWPID) == 0 ||
	    unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0;
}

void
close_fd(int &fd)
{
	if (fd != -1)
		close(fd);
	fd = -1;
}

// In the child, between fork and exec: only system calls from here on.
[[noreturn]] void
become(const JobSpec &spec, const std::string &path, char *const argv[],
    int out, int err, int sock)
{
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	if (spec.new_session)
		setsid();
	else
		setpgid(0, spec.pgid);
	signal(SIGTSTP, spec.ignore_tstp ? SIG_IGN : SIG_DFL);
	sigset_t mask;
	sigemptyset(&mask);
	if (spec.block_tstp)
		sigaddset(&mask, SIGTSTP);
	sigprocmask(SIG_SETMASK, &mask, nullptr);
	if (spec.pid_namespace) {
		// The next child is PID 1 of the new namespace; this one stays
		// behind to pass on how it ended.
		if (!unshare_pid())
			_exit(127);
		pid_t init = fork();
		if (init == -1)
			_exit(127);
		if (init > 0) {
			int st = 0;
			waitpid(init, &st, 0);
			_exit(WIFEXITED(st) ? WEXITSTATUS(st) :
					      128 + WTERMSIG(st));
		}
		prctl(PR_SET_PDEATHSIG, SIGKILL);
	}
	dup2(out, 1);
	dup2(err, 2);
	for (int fd : spec.close_fds)
		close(fd);
	if (spec.supervise) {
		int listener = install_filter();
		if (listener == -1 || !send_fd(sock, listener))
			_exit(127);
		close(listener);
	}
	execve(path.c_str(), argv, environ);
	_exit(127);
}

// A relative wait's length in ms, read out of the waiting process; -1
// where it cannot be read.
template <class T>
long
read_length(pid_t pid, uintptr_t at)
{
	T ts = {};
	iovec local = {&ts, sizeof ts};
	iovec remote = {reinterpret_cast<void *>(at), sizeof ts};
	if (process_vm_readv(pid, &local, 1, &remote, 1, 0) !=
	    ssize_t(sizeof ts))
		return -1;
	return long(ts.sec * 1000 + ts.nsec / 1000000);
}

[[maybe_unused]] long
wait_length(pid_t pid, int nr, uintptr_t at)
{
#ifdef __NR_clock_nanosleep_time64
	if (nr == __NR_clock_nanosleep_time64)
		return read_length<Timespec64>(pid, at);
#endif
	(void)nr;
	return read_length<TimespecLong>(pid, at);
}

// One notification from the program: a wait is recorded and answered at
// once (or let run, for real waits); a kill() is recorded and let through,
// and so is exit_group(). Every other process's calls go through; where
// one continues the program, whether it was stopped is noted.
void
serve(Supervisor &sv)
{
#ifdef SUSPENDAFTER_FILTER
	seccomp_notif req = {};
	if (ioctl(sv.listener, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0)
		return; // the caller is gone
	seccomp_notif_resp resp = {};
	resp.id = req.id;
	const auto *a = req.data.args;
	pid_t caller = pid_t(req.pid);
	pid_t program = sv.program;
	bool mine = leads_its_process(caller) &&
	    (!sv.tree || caller == program ||
		(program == -1 && runs_program(caller)));
	if (mine && program == -1)
		sv.program = program = caller;
	if (!mine) {
		if (req.data.nr == __NR_kill && int(a[1]) == SIGCONT &&
		    program != -1) {
			char st = proc_state(program);
			sv.program_stopped |= st == 'T' || st == 't';
		}
		resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
	} else if (req.data.nr == __NR_exit_group) {
		if (caller == program)
			sv.program_exit = int(a[0] & 0xff);
		resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
	} else if (req.data.nr == __NR_kill) {
		sv.kills.push_back({pid_t(a[0]), int(a[1])});
		// Whatever the build under test asks, a send to every process
		// is not made from a test.
		if (pid_t(a[0]) == -1)
			resp.error = -EPERM;
		else
			resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
	} else {
		bool nano = req.data.nr == __NR_nanosleep;
		bool absolute = !nano && (a[1] & TIMER_ABSTIME) != 0;
		long ms = -1; // unreadable, or a deadline rather than a length
		if (!absolute)
			ms = wait_length(pid_t(req.pid), req.data.nr,
			    uintptr_t(nano ? a[0] : a[2]));
		sv.waits.push_back(ms);
		if (sv.waits.size() > size_t(kWaitCap)) {
			sv.capped = true;
			kill(pid_t(req.pid), SIGKILL);
			return;
		}
		// Otherwise the answer is 0 with nothing left unslept: the
		// wait is over.
		if (sv.real_waits)
			resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
	}
	ioctl(sv.listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
#else
	(void)sv;
#endif
}

// Until no process is left under the filter: the kernel then reports a
// hangup, once the last of them has been reaped.
void
serve_all(Supervisor *sv)
{
	for (;;) {
		pollfd p = {sv->listener, POLLIN, 0};
		if (poll(&p, 1, -1) == -1 && errno == EINTR)
			continue;
		if ((p.revents & POLLIN) == 0)
			break;
		serve(*sv);
	}
}

// Reads what a pipe has now; at its end, closes it.
void
read_some(int &fd, std::string &into)
{
	char buf[4096];
	ssize_t n = read(fd, buf, sizeof buf);
	if (n > 0)
		into.append(buf, size_t(n));
	else if (n == 0 || (errno != EINTR && errno != EAGAIN))
		close_fd(fd);
}

// Whether the emulator has to be named: binfmt_misc has no entry for it,
// or one that does not keep the invocation name (P) or does not open the
// emulator when the entry is made (F).
bool
by_emulator()
{
#ifdef EMULATOR
	static const bool named = [] {
		std::ifstream f("/proc/sys/fs/binfmt_misc/" EMULATOR_BINFMT);
		std::string state, line, flags;
		std::getline(f, state);
		while (std::getline(f, line))
			if (line.rfind("flags: ", 0) == 0)
				flags = line.substr(7);
		return state != "enabled" ||
		    flags.find('P') == std::string::npos ||
		    flags.find('F') == std::string::npos;
	}();
	return named;
#else
	return false;
#endif
}

// This process's children that are still running, after reaping those
// that have ended.
std::vector<pid_t>
running_children()
{
	while (waitpid(-1, nullptr, WNOHANG) > 0) {
	}
	std::vector<pid_t> kids;
	DIR *d = opendir("/proc");
	if (d == nullptr)
		return kids;
	while (dirent *e = readdir(d)) {
		pid_t pid = pid_t(std::atol(e->d_name));
		pid_t ppid = 0;
		char st = pid > 0 ? proc_state(pid, &ppid) : 0;
		if (st != 0 && st != 'Z' && ppid == getpid())
			kids.push_back(pid);
	}
	closedir(d);
	return kids;
}

// What a tree left behind, which came to this process as its subreaper:
// given a moment to end by itself, then killed and named, together with
// whatever it leaves in turn.
//
// It takes every child of this process for the tree's, and reaps with
// waitpid(-1), as running_children() does; and the subreaper flag, once
// set, stays set. Both are safe because CTest runs each case in a test
// runner of its own (gtest_discover_tests): no other job, and no other
// test's child, lives in this process while a tree job is swept.
std::vector<std::string>
sweep()
{
	std::vector<std::string> left;
	auto begun = std::chrono::steady_clock::now();
	for (;;) {
		std::vector<pid_t> kids = running_children();
		if (kids.empty())
			return left;
		if (seconds_since(begun) < 2) {
			std::this_thread::sleep_for(
			    std::chrono::milliseconds(10));
			continue;
		}
		for (pid_t k : kids) {
			std::ifstream f("/proc/" + std::to_string(k) + "/comm");
			std::string name;
			std::getline(f, name);
			left.push_back(name);
			kill(k, SIGKILL);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
}

// The emulator's words that run the program as `name`.
std::vector<std::string>
emulator_words(const std::string &name)
{
#ifdef EMULATOR
	return {EMULATOR, "-0", name, program()};
#else
	(void)name;
	return {};
#endif
}

} // namespace

Job::Job(Job &&other) noexcept
{
	*this = std::move(other);
}

Job &
Job::operator=(Job &&other) noexcept
{
	std::swap(pid, other.pid);
	std::swap(pgid, other.pgid);
	std::swap(out, other.out);
	std::swap(err, other.err);
	std::swap(started, other.started);
	std::swap(supervisor, other.supervisor);
	std::swap(serving, other.serving);
	std::swap(tree, other.tree);
	return *this;
}

Job::~Job()
{
	if (pid != -1) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		if (tree)
			sweep();
	}
	if (serving.joinable())
		serving.join();
	close_fd(out);
	close_fd(err);
}

void
PrintTo(const Kill &k, std::ostream *os)
{
	*os << "kill(" << k.pid << ", " << k.sig << ")";
}

Job
start(const JobSpec &spec)
{
	// Everything the child needs is built before the fork.
	std::string path = spec.path;
	std::vector<std::string> args = spec.argv;
	if (path == program() && by_emulator()) {
		if (args.empty()) {
			ADD_FAILURE() << "an emulator cannot be given no "
					 "argument vector";
			return Job();
		}
		std::vector<std::string> words = emulator_words(args[0]);
		args.erase(args.begin());
		args.insert(args.begin(), words.begin(), words.end());
		path = args[0];
	}
	std::vector<char *> argv;
	for (const auto &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);

	Job job;
	job.tree = spec.tree;
	// What the tree leaves behind comes here, not to init, to be swept;
	// the flag is never cleared (see sweep()).
	if (spec.tree)
		prctl(PR_SET_CHILD_SUBREAPER, 1);
	int out[2], err[2], sock[2] = {-1, -1};
	if (pipe2(out, O_CLOEXEC) != 0) {
		ADD_FAILURE() << "pipe2: " << std::strerror(errno);
		return job;
	}
	if (pipe2(err, O_CLOEXEC) != 0) {
		ADD_FAILURE() << "pipe2: " << std::strerror(errno);
		close(out[0]);
		close(out[1]);
		return job;
	}
	job.out = out[0];
	job.err = err[0];
	if (spec.supervise &&
	    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) {
		ADD_FAILURE() << "socketpair: " << std::strerror(errno);
		close(out[1]);
		close(err[1]);
		return job;
	}

	job.started = std::chrono::steady_clock::now();
	job.pid = fork();
	if (job.pid == 0)
		become(spec, path, argv.data(), out[1], err[1], sock[1]);
	close(out[1]);
	close(err[1]);
	if (job.pid == -1) {
		ADD_FAILURE() << "fork: " << std::strerror(errno);
		close(sock[0]);
		close(sock[1]);
		return job;
	}
	// Like a shell, set the group from both sides, so that it is in place
	// whichever of the two runs first. Late calls fail harmlessly.
	if (!spec.new_session)
		setpgid(job.pid, spec.pgid);
	job.pgid = spec.pgid == 0 || spec.new_session ? job.pid : spec.pgid;
	if (spec.supervise) {
		close(sock[1]);
		auto sv = std::make_shared<Supervisor>();
		sv->listener = recv_fd(sock[0]);
		sv->real_waits = spec.real_waits;
		sv->tree = spec.tree;
		close(sock[0]);
		if (sv->listener == -1)
			ADD_FAILURE() << "no seccomp listener from the child";
		else
			job.serving = std::thread(serve_all, sv.get());
		job.supervisor = sv;
	}
	return job;
}

Outcome
finish(Job &job, double timeout)
{
	Outcome o;
	if (job.pid == -1)
		return o;
	auto begun = std::chrono::steady_clock::now();
	auto stopped_since = begun;
	bool stopped_now = false;
	int st = 0;
	for (;;) {
		pollfd fds[] = {{job.out, POLLIN, 0}, {job.err, POLLIN, 0}};
		poll(fds, 2, 2);
		if (fds[0].revents != 0)
			read_some(job.out, o.out);
		if (fds[1].revents != 0)
			read_some(job.err, o.err);
		// A tree's program, stopped and left so, is continued.
		pid_t program = job.tree && job.supervisor ?
		    job.supervisor->program.load() :
		    -1;
		bool was_stopped = stopped_now;
		stopped_now = program != -1 && proc_state(program) == 'T';
		if (stopped_now && !was_stopped)
			stopped_since = std::chrono::steady_clock::now();
		o.program_stopped |= stopped_now;
		if (stopped_now &&
		    seconds_since(stopped_since) > kStrandedAfter) {
			o.stranded = true;
			kill(program, SIGCONT);
		}

		pid_t r = waitpid(job.pid, &st, WNOHANG | WUNTRACED);
		if (r == job.pid && !WIFSTOPPED(st))
			break;
		if (r == job.pid) {
			if (!o.stopped && WSTOPSIG(st) == SIGTSTP) {
				o.stopped = true;
				o.stop_after = seconds_since(job.started);
			}
			// Like a shell: the group, once. A second SIGCONT
			// could land after the program has gone on, and
			// cancel a stop that is not ours (a sanitizer's
			// exit-time ptrace attach, for one).
			kill(-job.pgid, SIGCONT);
		} else if (r == -1 || seconds_since(begun) > timeout) {
			ADD_FAILURE() << "job " << job.pid << " hung; killed";
			kill(job.pid, SIGKILL);
			waitpid(job.pid, &st, 0);
			break;
		}
	}
	job.pid = -1;
	if (job.tree)
		o.leftovers = sweep();
	o.exited = WIFEXITED(st);
	if (o.exited)
		o.status = WEXITSTATUS(st);
	else if (WIFSIGNALED(st))
		o.signal = WTERMSIG(st);
	// What is left in the pipes; their write ends are closed now.
	while (job.out != -1)
		read_some(job.out, o.out);
	while (job.err != -1)
		read_some(job.err, o.err);
	if (job.serving.joinable())
		job.serving.join();
	if (job.supervisor) {
		o.waits = job.supervisor->waits;
		o.kills = job.supervisor->kills;
		o.capped = job.supervisor->capped;
		o.program = job.supervisor->program;
		o.program_exit = job.supervisor->program_exit;
		o.program_stopped |= job.supervisor->program_stopped;
	}
	return o;
}

bool
wait_change(pid_t pid, double timeout, int *status)
{
	auto begun = std::chrono::steady_clock::now();
	for (;;) {
		pid_t r = waitpid(pid, status, WUNTRACED | WNOHANG);
		if (r == pid)
			return true;
		if (r == -1 || seconds_since(begun) > timeout)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
}

Job
start_bystander(pid_t pgid)
{
	JobSpec s;
	s.path = SLEEP_BIN;
	s.argv = {"sleep", "30"};
	s.pgid = pgid;
	return start(s);
}

void
end_bystander(Job &job)
{
	kill(job.pid, SIGKILL);
	finish(job);
}

bool
is_wait(long nr)
{
	return std::find(std::begin(kWaits), std::end(kWaits), nr) !=
	    std::end(kWaits);
}

const std::string &
program()
{
	static const std::string path = [] {
		const char *chosen = std::getenv("SUSPENDAFTER_PROGRAM");
		return std::string(chosen != nullptr && *chosen != '\0' ?
			chosen :
			SUSPENDAFTER_BIN);
	}();
	return path;
}

const char *
emulated()
{
#ifdef EMULATOR
	return "the program is another architecture's, run by " EMULATOR;
#else
	return nullptr;
#endif
}

std::vector<std::string>
program_words()
{
	if (by_emulator())
		return emulator_words("suspendafter");
	return {program()};
}

const char *
cannot_supervise()
{
	static const char *const why = []() -> const char * {
#ifndef SUSPENDAFTER_FILTER
		return kNoFilter;
#endif
		pid_t pid = fork();
		if (pid == 0) {
			// exit_group() would wait on a listener that only it
			// holds, or, once that is closed, fail; and glibc's
			// _exit() tries nothing else. This one thread's exit
			// is the filter's to let through.
			int listener = install_filter();
			if (listener == -1)
				_exit(1);
			close(listener);
			syscall(SYS_exit, 0);
		}
		int st = 0;
		if (pid == -1 || waitpid(pid, &st, 0) != pid ||
		    !WIFEXITED(st) || WEXITSTATUS(st) != 0)
			return "seccomp user notification is not available "
			       "here: it needs Linux 5.5 or later";
		// A child's copy of this process's memory: reading any of it
		// is what the supervisor does to learn a wait's length.
		pid = fork();
		if (pid == 0) {
			pause();
			_exit(0);
		}
		if (pid == -1)
			return "fork failed";
		long mine = 1, seen = 0;
		iovec local = {&seen, sizeof seen};
		iovec remote = {&mine, sizeof mine};
		ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		if (n == -1)
			return "process_vm_readv on a child is refused here "
			       "(kernel.yama.ptrace_scope)";
		return nullptr;
	}();
	return why;
}

bool
can_make_pid_namespace()
{
	pid_t pid = fork();
	if (pid == 0)
		_exit(unshare_pid() ? 0 : 1);
	int st = 0;
	return pid != -1 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) &&
	    WEXITSTATUS(st) == 0;
}

double
seconds_since(std::chrono::steady_clock::time_point t)
{
	std::chrono::duration<double> d = std::chrono::steady_clock::now() - t;
	return d.count();
}

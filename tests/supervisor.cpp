// SPDX-License-Identifier: ISC
//
// The supervisor (supervisor.h): the filter, and what it hands on. It
// uses told.h alone.

#include "supervisor.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include <vector>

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

// The calls by which one process signals another: the program's stop,
// and whatever of the job continues it (aim_of()).
[[maybe_unused]] constexpr unsigned kSignals[] = {
    __NR_kill,
    __NR_tkill,
    __NR_tgkill,
    __NR_rt_sigqueueinfo,
    __NR_rt_tgsigqueueinfo,
#ifdef __NR_pidfd_send_signal
    __NR_pidfd_send_signal,
#endif
};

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
		if (std::strncmp(line, "Tgid:", 5) == 0) {
			tgid = std::strtol(line + 5, nullptr, 10);
			break;
		}
	std::fclose(f);
	return tgid == tid;
}

// The path that `file`, as process `pid` names it, resolves to: a relative
// one from that process's folder.
std::string
resolved(pid_t pid, const std::string &file)
{
	std::string path = file[0] == '/' ?
	    file :
	    "/proc/" + std::to_string(pid) + "/cwd/" + file;
	char real[PATH_MAX];
	return realpath(path.c_str(), real) != nullptr ? real : path;
}

// Whether a process runs the program under test: its executable is the
// program's, or the emulator runs the program: as binfmt_misc starts it
// (INTERPRETER PROGRAM NAME ARGS..., the interpreter as its entry names
// it, whatever file that is from where the entry was made: another root's
// too) or as the harness names it (EMULATOR -0 NAME PROGRAM ARGS...). A
// shell or a starter whose arguments name the program is not it,
// whatever its calls: its own name comes first.
[[maybe_unused]] bool
runs_program(pid_t pid)
{
	static const std::string exe = resolved(getpid(), program());
	std::string proc = "/proc/" + std::to_string(pid);
	char buf[PATH_MAX];
	ssize_t n = readlink((proc + "/exe").c_str(), buf, sizeof buf);
	if (n > 0 && std::string(buf, size_t(n)) == exe)
		return true;
	if (emulator().empty())
		return false;
	std::ifstream f(proc + "/cmdline");
	std::vector<std::string> args;
	for (std::string arg; args.size() < 4 && std::getline(f, arg, '\0');)
		args.push_back(arg);
	size_t file = 0;
	if (args.size() > 3 && args[0] == emulator() && args[1] == "-0")
		file = 3;
	else if (args.size() > 1 && args[0] == binfmt_interpreter())
		file = 1;
	return file > 0 && !args[file].empty() &&
	    resolved(pid, args[file]) == exe;
}

// Where a call that sends a signal is aimed, in kill()'s terms, and in
// the terms of which PID namespace.
struct Aim {
	pid_t target;
	int sig;
	size_t level; // 0: this runner's
};

#ifdef SUSPENDAFTER_FILTER
#ifndef PIDFD_SIGNAL_PROCESS_GROUP
#define PIDFD_SIGNAL_PROCESS_GROUP (1U << 2)
#endif

// The process that a pidfd of `caller` refers to, as this runner sees it;
// 0 where it cannot be told.
pid_t
pidfd_target(pid_t caller, int fd)
{
	std::ifstream f("/proc/" + std::to_string(caller) + "/fdinfo/" +
	    std::to_string(fd));
	for (std::string line; std::getline(f, line);)
		if (line.rfind("Pid:", 0) == 0)
			return pid_t(
			    std::strtol(line.c_str() + 4, nullptr, 10));
	return 0;
}

// Each of the calls by which one process signals another, and so may
// continue it; false for any other call. The arguments are the caller's,
// in its own PID namespace, but for a pidfd's, which /proc gives in this
// runner's.
bool
aim_of(const seccomp_data &d, pid_t caller, Aim *aim)
{
	if (std::find(std::begin(kSignals), std::end(kSignals), d.nr) ==
	    std::end(kSignals))
		return false; // a wait, or exit_group()
	const auto *a = d.args;
	size_t level = ids_of(caller, 0).levels;
	level = level > 0 ? level - 1 : 0;
	switch (d.nr) {
	case __NR_kill:
		*aim = {pid_t(a[0]), int(a[1]), level};
		if (aim->target == 0) // the caller's group
			aim->target = -ids_of(caller, level).pgid;
		return true;
	case __NR_tkill: // a thread: the program's is its first
		*aim = {pid_t(a[0]), int(a[1]), level};
		if (level == 0) {
			std::ifstream f(
			    "/proc/" + std::to_string(aim->target) + "/status");
			for (std::string line; std::getline(f, line);)
				if (line.rfind("Tgid:", 0) == 0)
					aim->target = pid_t(std::strtol(
					    line.c_str() + 5, nullptr, 10));
		}
		return aim->target > 0;
	case __NR_tgkill:
	case __NR_rt_tgsigqueueinfo:
		*aim = {pid_t(a[0]), int(a[2]), level};
		return aim->target > 0;
	case __NR_rt_sigqueueinfo:
		*aim = {pid_t(a[0]), int(a[1]), level};
		return aim->target > 0;
#ifdef __NR_pidfd_send_signal
	case __NR_pidfd_send_signal:
		*aim = {pidfd_target(caller, int(a[0])), int(a[1]), 0};
		if ((a[3] & PIDFD_SIGNAL_PROCESS_GROUP) != 0)
			aim->target = -ids_of(aim->target, 0).pgid;
		return aim->target > 0 || aim->target < -1;
#endif
	default:
		return false;
	}
}
#endif

// continued() (supervisor.h), with the target in the terms of the PID
// namespace `level` deep.
void
continued_at(Supervisor &sv, pid_t target, size_t level)
{
	pid_t prog = sv.program;
	if (prog == -1)
		return;
	Ids at = ids_of(prog, level);
	bool reaches = target == -1 || (target > 0 && target == at.pid) ||
	    (target < -1 && -target == at.pgid);
	if (reaches && is_stopped(prog))
		sv.program_stopped = true;
}

// A relative wait's length in ms, read out of the waiting process; -1
// where it cannot be read.
template <class T>
long
read_length(pid_t pid, uintptr_t at)
{
	T ts = {};
	iovec local = {&ts, sizeof ts};
	// An address in the job's memory, which nothing here dereferences.
	// NOLINTNEXTLINE(performance-no-int-to-ptr)
	iovec remote = {reinterpret_cast<void *>(at), sizeof ts};
	if (process_vm_readv(pid, &local, 1, &remote, 1, 0) !=
	    ssize_t(sizeof ts))
		return -1;
	return long((ts.sec * 1000) + (ts.nsec / 1000000));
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

// One notification. From the program: a wait is recorded and answered at
// once (or let run, for real waits); a kill() is recorded and let through,
// but for one to every process; exit_group() has its status recorded and
// goes through, and so do its other signal calls. Every other process's
// calls go through; where one sends SIGCONT, whether it finds the program
// stopped is noted first.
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
	pid_t prog = sv.program;
	bool mine = leads_its_process(caller) &&
	    (!sv.tree || caller == prog ||
		(prog == -1 && runs_program(caller)));
	if (mine && prog == -1)
		sv.program = prog = caller;
	Aim aim = {};
	bool signals = aim_of(req.data, caller, &aim);
	if (!mine) {
		if (signals && aim.sig == SIGCONT)
			continued_at(sv, aim.target, aim.level);
		resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
	} else if (req.data.nr == __NR_exit_group) {
		if (caller == prog)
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
	} else if (signals) {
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

} // namespace

void
PrintTo(const Kill &k, std::ostream *os)
{
	*os << "kill(" << k.pid << ", " << k.sig << ")";
}

void
continued(Supervisor &sv, pid_t target)
{
	continued_at(sv, target, 0);
}

// Calls made through another architecture's entry (32-bit on a 64-bit
// kernel) are let through: no build of the program makes them. Built
// between fork and exec, on the stack.
int
install_filter()
{
#ifdef SUSPENDAFTER_FILTER
	constexpr size_t kCalls = std::size(kWaits) + std::size(kSignals) + 1;
	unsigned calls[kCalls];
	unsigned *end = std::copy(std::begin(kWaits), std::end(kWaits), calls);
	end = std::copy(std::begin(kSignals), std::end(kSignals), end);
	*end = __NR_exit_group;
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

// The kernel reports a hangup once the last process under the filter
// has been reaped.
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

bool
is_wait(long nr)
{
	return std::find(std::begin(kWaits), std::end(kWaits), nr) !=
	    std::end(kWaits);
}

const char *
cannot_supervise()
{
	static const char *const why = []() -> const char * {
#ifndef SUSPENDAFTER_FILTER
		return kNoFilter;
#else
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
		long mine = 1;
		long seen = 0;
		iovec local = {&seen, sizeof seen};
		iovec remote = {&mine, sizeof mine};
		ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		if (n == -1)
			return "process_vm_readv on a child is refused here "
			       "(kernel.yama.ptrace_scope)";
		return nullptr;
#endif
	}();
	return why;
}

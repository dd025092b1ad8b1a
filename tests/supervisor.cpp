// SPDX-License-Identifier: ISC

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

} // namespace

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

char
proc_state(pid_t pid, pid_t *ppid)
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

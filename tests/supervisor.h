// SPDX-License-Identifier: ISC
//
// The supervisor of a supervised job (job.h): the seccomp filter that the
// job installs between fork and exec, and the thread that serves the
// filter's listener, recording what the program asks and answering each
// call. It uses told.h alone: which process runs the program, and what
// /proc says of it; job.h is built on it.
#pragma once

#include "told.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <vector>

// A kill() that the program asked for: to a process, or to -PGID.
struct Kill {
	pid_t pid;
	int sig;
	bool
	operator==(const Kill &o) const
	{
		return pid == o.pid && sig == o.sig;
	}
};
void PrintTo(const Kill &k, std::ostream *os);

// A supervised job that asks for more waits than this is ended, so that a
// practically endless delay shows up as "more than the cap".
constexpr int kWaitCap = 1000;

// What a supervised job asked of the system. Its thread owns it until the
// job is reaped and the thread joined, but for `program` and
// `program_stopped`, which the job's watcher reads and sets meanwhile.
struct Supervisor {
	int listener = -1;
	bool real_waits = false;
	bool tree = false;
	// The program's process: the first that made a call the filter
	// traps and, in a tree, runs the program (runs_program()).
	std::atomic<pid_t> program{-1};
	std::vector<long> waits;
	std::vector<Kill> kills;
	int program_exit = -1;
	// Stopped, as continued() tells it.
	std::atomic<bool> program_stopped{false};
	bool capped = false;

	~Supervisor()
	{
		if (listener != -1)
			close(listener);
	}
};

// Installs the filter in the calling process, which is the job between
// fork and exec: the waits (nanosleep, clock_nanosleep,
// clock_nanosleep_time64), the six calls that send a signal (kill, tkill,
// tgkill, rt_sigqueueinfo, rt_tgsigqueueinfo, pidfd_send_signal) and
// exit_group() go to the supervisor, made through this machine's system
// call entry; everything else runs as usual. Returns the listener, or -1
// with errno set (ENOSYS where this build has no filter).
int install_filter();

// Serves the job's calls until no process is left under its filter. The
// program's waits are recorded and answered at once (or let run, for real
// waits), its kill() calls and the status it passes to exit_group()
// recorded, and every other call let through; but a kill() of every
// process (-1), which no test makes, fails with EPERM.
void serve_all(Supervisor *sv);

// Notes the program stopped (program_stopped) where a SIGCONT that is
// about to go to `target`, in kill()'s terms (a process, -PGID for a
// group, -1 for every process), reaches it stopped, by told.h's rule
// (is_stopped()). Each SIGCONT that another process under the filter
// sends, by whichever of the six calls, comes here before it goes
// (serve_all()), and so does each one that the harness sends (finish(),
// job.h): a stop is seen however soon it ends. One that the kernel sends,
// to a group orphaned while one of it is stopped, is not.
void continued(Supervisor &sv, pid_t target);

// Whether system call `nr` is one of the waits the supervisor sees.
bool is_wait(long nr);

// Why jobs cannot be supervised here, or null where they can. The
// supervisor needs seccomp user notification (Linux 5.5 and later) and
// reads the lengths of the waits out of the job (process_vm_readv, which
// a strict kernel.yama.ptrace_scope refuses).
const char *cannot_supervise();

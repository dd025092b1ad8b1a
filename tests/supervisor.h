// SPDX-License-Identifier: ISC
//
// The supervisor of a supervised job (job.h), as the job runner (job.cpp)
// uses it: the seccomp filter that the job installs between fork and
// exec, and the thread that serves the filter's listener, recording the
// job's waits and kills and answering each.
#pragma once

#include "job.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <vector>

// What a supervised job asked of the system. Its thread owns it until the
// job is reaped and the thread joined, but for `program` and
// `program_stopped`, which the job's watcher reads and sets meanwhile.
struct Supervisor {
	int listener = -1;
	bool real_waits = false;
	bool tree = false;
	// The program's process: the first that made a call the filter
	// hands on and, in a tree, runs the program (runs_program()).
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
// fork and exec: waits, the calls that send a signal, and exit_group()
// go to the supervisor, and everything else runs as usual. Returns the
// listener, or -1 with errno set (ENOSYS where this build has no filter).
int install_filter();

// Serves the job's calls until no process is left under its filter.
void serve_all(Supervisor *sv);

// The one test of whether the program stopped: a SIGCONT that is about
// to go to `target`, in kill()'s terms (a process, -PGID for a group, -1
// for every process), finds the program stopped, by job control (T) or,
// under a tracer that passed the stop on, in a tracing stop (t). A
// tracer's own stops (t at each call it traces, at each signal it takes)
// end with the tracer's ptrace(), never with SIGCONT, so they never
// count. Every SIGCONT that the job's processes send comes here, by
// whichever call they send it (serve()), and so does each one that the
// harness sends (finish()), before it goes: a stop is seen however soon
// it ends.
void continued(Supervisor &sv, pid_t target);

// A process's state letter (T: stopped, t: in a tracing stop), its parent
// and its process group, from /proc/PID/stat; 0 where it is gone.
char proc_state(pid_t pid, pid_t *ppid = nullptr, pid_t *pgid = nullptr);

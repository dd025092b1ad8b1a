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

// Installs the filter in the calling process, which is the job between
// fork and exec: waits, kill() and exit_group() go to the supervisor, and
// everything else runs as usual. Returns the listener, or -1 with errno
// set (ENOSYS where this build has no filter).
int install_filter();

// Serves the job's calls until no process is left under its filter.
void serve_all(Supervisor *sv);

// A process's state letter (T: stopped, t: stopped by its tracer) and its
// parent, from /proc/PID/stat; 0 where it is gone.
char proc_state(pid_t pid, pid_t *ppid = nullptr);

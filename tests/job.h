// SPDX-License-Identifier: ISC
//
// The harness's top layer, which the cases use: it runs a program the way
// a job-control shell runs a job, in a process group of its own (or, where
// a test asks, in another one), watched with waitpid(..., WUNTRACED) so
// that a stop is seen, and continued with SIGCONT. It uses supervisor.h
// and told.h, and includes both for the cases: what the runner was told
// (program() and the rest), and what the supervisor records (Kill).
//
// A supervised job runs under a seccomp filter (supervisor.h) that hands
// the test its waits, each call by which it sends a signal (kill() and
// five others) and exit_group(). The test answers each wait at once, so a
// delay of n seconds costs no seconds, and records its length; it records
// the program's kill() calls and the status it passes to exit_group(),
// and lets the rest go through. This works at the system-call boundary,
// so the dynamic, the static and the sanitized build are seen alike, and
// so is another architecture's build under qemu-user, whose calls the
// system sees as the emulator makes them, on this machine's numbers:
// there only the calls of the program's own thread count, not those of
// the threads that qemu runs for itself.
//
// A tree job is a shell that runs the program through whatever a test
// names: the filter is inherited by all of it, and only the calls of the
// process that runs the program are the program's. What the tree leaves
// behind comes to the test, as a subreaper, to be named and killed.
//
// The program is taken for the process that runs the program's executable,
// itself or under the emulator, never a shell or a starter whose
// arguments name it, whatever its calls. Whether it stopped is told.h's
// one rule (is_stopped()), asked as something is about to continue it
// (continued(), supervisor.h): a process of the job by one of the signal
// calls that the filter traps, or the harness. A SIGCONT that the kernel
// sends, to a group orphaned while one of it is stopped, is not seen.
//
// How another architecture's program is run, by binfmt_misc or by naming
// its emulator: told.h (emulated()).
#pragma once

#include "supervisor.h"
#include "told.h"

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The words that run the program under test from a shell: the program,
// or its emulator and what the emulator needs to run it.
std::vector<std::string> program_words();

struct JobSpec {
	// The whole argument vector, invocation name first; empty means an
	// exec with no arguments at all.
	std::vector<std::string> argv;
	std::string path = program();
	pid_t pgid = 0; // 0: lead a new group; else join that group
	bool new_session = false; // setsid(): leads a group that is orphaned
	bool pid_namespace = false; // run as PID 1 of a new PID namespace
	bool ignore_tstp = false; // SIGTSTP ignored across the exec
	bool block_tstp = false; // SIGTSTP blocked across the exec
	bool supervise = false; // record waits and kills; waits return at once
	bool real_waits = false; // supervised, but let each wait take its time
	// The program runs somewhere below `path` (a shell, which runs a
	// wrapper that runs it): supervised, only the program's own calls
	// are recorded; a stop that nobody continues is continued after
	// kStrandedAfter seconds; and whatever the job leaves running is
	// killed and named once the job has ended. Since all of that comes
	// to this process, a tree job is its only child: start() fails one
	// beside any other, and any job beside one.
	bool tree = false;
	std::vector<int> close_fds; // standard descriptors to leave closed
};

// A started job. Move-only: whoever holds it last and has not seen it
// through with finish() has it killed and reaped, so that no job outlives
// its test, and none runs on after its supervisor has gone (its filtered
// calls would then fail at once, and it would spin through its waits).
struct Job {
	pid_t pid = -1;
	pid_t pgid = -1;
	int out = -1, err = -1; // read ends of the child's stdout and stderr
	std::chrono::steady_clock::time_point started;
	// A supervised job is served by a thread of its own from its start,
	// so that a test may watch it, or other jobs, meanwhile.
	std::shared_ptr<Supervisor> supervisor;
	std::thread serving;
	bool tree = false;

	Job() = default;
	Job(Job &&other) noexcept;
	Job &operator=(Job &&other) noexcept;
	Job(const Job &) = delete;
	Job &operator=(const Job &) = delete;
	~Job();
};

struct Outcome {
	// waitpid reported the job stopped by SIGTSTP before it ended, and
	// told.h's rule (is_stopped()) found it so.
	bool stopped = false;
	double stop_after = 0; // seconds from start to that stop
	bool exited = false;
	int status = -1; // exit status, when exited
	int signal = 0; // terminating signal, when killed
	bool capped = false; // killed by the supervisor past kWaitCap waits
	std::string out, err; // everything written to stdout and stderr
	std::vector<long> waits; // supervised: each wait's length in ms
	std::vector<Kill> kills; // supervised: each kill() asked for
	pid_t program = -1; // supervised: the program's process
	// Supervised: the status that the program passed to exit(), or -1
	// where it made no such call (it was killed).
	int program_exit = -1;
	// Tree: the program was found stopped when something continued it
	// (continued()), and whether it was left stopped, for
	// kStrandedAfter seconds by the rule, so that the harness continued
	// it.
	bool program_stopped = false;
	bool stranded = false;
	std::vector<std::string> leftovers; // tree: what the job left running
};

// How long a tree's program may stay stopped before the harness takes it
// as left so, and continues it. Whoever continues a stopped job does it
// within milliseconds; on a loaded machine, sudo -b, which must first try
// to stop itself, once took more than two seconds.
constexpr double kStrandedAfter = 5.0;

// What the program writes where its stop cannot be sent: these bytes,
// with no newline.
constexpr char kErrorText[] = "kill (tstp) error";

// What a shell gives as the status of a job that SIGTSTP stopped: 148 on
// most machines, 152 on MIPS, where SIGTSTP is 24.
constexpr int kStoppedStatus = 128 + SIGTSTP;

// Starts a job. A failure to set it up is a test failure, reported where
// it happens; the job returned then has no process, and finish() returns
// an empty outcome for it.
Job start(const JobSpec &spec);

// Sees the job through: collects its output as it comes, and each time it
// stops, continues its group (and a tree's program, left stopped); then
// reaps it and collects what its supervisor saw. A job that has not ended
// `timeout` seconds on, whatever it does meanwhile (stopping again and
// again too), is killed, and that is a test failure.
Outcome finish(Job &job, double timeout = 20);

// Waits up to `timeout` seconds for the child to stop or end; returns false
// if it did neither. `status` gets what waitpid reported.
bool wait_change(pid_t pid, double timeout, int *status);

// A long-lived bystander (sleep 30) in a group of its own or in `pgid`.
Job start_bystander(pid_t pgid = 0);
void end_bystander(Job &job);

// For a test whose jobs are supervised: skips it where they cannot be.
#define SKIP_UNLESS_SUPERVISED()                                               \
	do {                                                                   \
		if (const char *why_ = cannot_supervise())                     \
			GTEST_SKIP() << why_;                                  \
	} while (0)

// Whether this process may make a new PID namespace: as root, or inside a
// new user namespace where the kernel lets anyone make those.
bool can_make_pid_namespace();

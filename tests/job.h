// SPDX-License-Identifier: ISC
//
// Runs a program the way a job-control shell runs a job: in a process group
// of its own (or, where a test asks, in another one), watched with
// waitpid(..., WUNTRACED) so that a stop is seen, and continued with SIGCONT.
//
// A supervised job runs under a seccomp filter that hands its waits
// (nanosleep, clock_nanosleep, clock_nanosleep_time64) and its kill() calls
// to the test. The test answers each wait at once, so a delay of n seconds
// costs no seconds, and records its length; it records each kill() and
// lets it go through. This works at the system-call boundary, so the
// dynamic, the static and the sanitized build are seen alike, and so is
// another architecture's build under qemu-user, whose calls the system
// sees as the emulator makes them, on this machine's numbers: there only
// the calls of the program's own thread count, not those of the threads
// that qemu runs for itself.
//
// A tree job is a shell that runs the program through whatever a test
// names: the filter is inherited by all of it, and only the calls of the
// process that runs the program are the program's. What the tree leaves
// behind comes to the test, as a subreaper, to be named and killed.
//
// The program is taken for the process that runs the program's executable,
// itself or under the emulator, never a shell or a starter whose
// arguments name it, whatever its calls. The program stopped if, when
// something continues it, it is found stopped (supervisor.h, continued()):
// every signal call of the job's processes is seen, and so is each
// continue of the harness's own.
//
// What the runner tests it is told when it runs, so that one runner
// tests any build of the program, or an installed one; ctest tells it,
// from the environment of whoever runs ctest where that names them:
//   SUSPENDAFTER_PROGRAM   the program under test
//   SUSPENDAFTER_EMULATOR  the qemu-user that runs it, where it is
//                          another architecture's; unset for this one's
//   SUSPENDAFTER_PROBE     the probe; unset, its cases do not run
//   SUSPENDAFTER_PAGES     the folder that holds starters.md
//   SUSPENDAFTER_STATIC    ON where the program is a static build, whose
//                          own cases then run
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// What the runner was told (above).
const std::string &program();
const std::string &emulator();
const std::string &probe();
std::string page(const std::string &name); // in SUSPENDAFTER_PAGES
bool static_program();

// Another architecture's program runs under qemu-user: directly, where
// binfmt_misc runs it so (keeping the invocation name, and the emulator
// open from the start, so that it runs in an empty root too), or else by
// naming the emulator. This says why where it is so, and null for the
// program of this machine.
const char *emulated();

// The interpreter that binfmt_misc's entry for the emulator names, where
// that entry runs the program; empty where the emulator is named, or
// there is none.
const std::string &binfmt_interpreter();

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

struct Supervisor;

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

struct Outcome {
	bool stopped = false; // seen stopped by SIGTSTP before it ended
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
	// (continued()), and whether it was left stopped, so that the
	// harness had to continue it.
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

// A supervised job that asks for more waits than this is ended, so that a
// practically endless delay shows up as "more than the cap".
constexpr int kWaitCap = 1000;

// Starts a job. A failure to set it up is a test failure, reported where
// it happens; the job returned then has no process, and finish() returns
// an empty outcome for it.
Job start(const JobSpec &spec);

// Sees the job through: collects its output as it comes, and each time it
// stops, continues its group; then reaps it and collects what its
// supervisor saw. A job that has not ended `timeout` seconds on, whatever
// it does meanwhile (stopping again and again too), is killed, and that
// is a test failure.
Outcome finish(Job &job, double timeout = 20);

// Waits up to `timeout` seconds for the child to stop or end; returns false
// if it did neither. `status` gets what waitpid reported.
bool wait_change(pid_t pid, double timeout, int *status);

// A long-lived bystander (sleep 30) in a group of its own or in `pgid`.
Job start_bystander(pid_t pgid = 0);
void end_bystander(Job &job);

// Why jobs cannot be supervised here, or null where they can. The
// supervisor needs seccomp user notification (Linux 5.5 and later) and
// reads the lengths of the waits out of the job (process_vm_readv, which
// a strict kernel.yama.ptrace_scope refuses).
const char *cannot_supervise();

// For a test whose jobs are supervised: skips it where they cannot be.
#define SKIP_UNLESS_SUPERVISED()                                               \
	do {                                                                   \
		if (const char *why_ = cannot_supervise())                     \
			GTEST_SKIP() << why_;                                  \
	} while (0)

// Whether this process may make a new PID namespace: as root, or inside a
// new user namespace where the kernel lets anyone make those.
bool can_make_pid_namespace();

// Whether system call `nr` is one of the waits the supervisor sees.
bool is_wait(long nr);

// Seconds from `t` until now.
double seconds_since(std::chrono::steady_clock::time_point t);

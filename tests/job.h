// Runs a program the way a job-control shell runs a job: in a process group
// of its own (or, where a test asks, in another one), watched with
// waitpid(..., WUNTRACED) so that a stop is seen, and continued with SIGCONT.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct JobSpec {
	// The whole argument vector, invocation name first; empty means an
	// exec with no arguments at all.
	std::vector<std::string> argv;
	std::string path = SUSPENDAFTER_BIN;
	pid_t pgid = 0; // 0: lead a new group; else join that group
	bool new_session = false; // setsid(): leads a group that is orphaned
	bool ignore_tstp = false; // SIGTSTP ignored across the exec
	bool fake_sleep = false; // count the waits instead of waiting
	bool record_kill = false; // record the signals sent
	std::vector<int> close_fds; // standard descriptors to leave closed
};

struct Job {
	pid_t pid = -1;
	pid_t pgid = -1;
	// Read ends of the child's pipes.
	int out = -1, err = -1, waits = -1, kills = -1;
	std::chrono::steady_clock::time_point started;
};

struct Outcome {
	bool stopped = false; // seen stopped by SIGTSTP before it ended
	double stop_after = 0; // seconds from start to that stop
	bool exited = false;
	int status = -1; // exit status, when exited
	int signal = 0; // terminating signal, when killed
	std::string out, err; // everything written to stdout and stderr
	std::string waits; // the fixture's record: one byte per wait
	std::string kills; // and one "pid sig" line per kill()
};

// The fixture ends the program with this status after this many waits.
constexpr int kFakeSleepCap = 1000;
constexpr int kFakeSleepCapped = 125;

Job start(const JobSpec &spec);

// Waits up to `timeout` seconds for the child to stop or end; returns false
// if it did neither. `status` gets what waitpid reported.
bool wait_change(pid_t pid, double timeout, int *status);

// Sees the job through: if it stops, continues its group; then reaps it and
// collects its output. A job that hangs is killed and reported as killed.
Outcome finish(Job &job, double timeout = 20);

// A long-lived bystander (sleep 30) in a group of its own or in `pgid`,
// and its end.
Job start_bystander(pid_t pgid = 0);
void end_bystander(Job &job);

// Seconds from `t` until now.
double seconds_since(std::chrono::steady_clock::time_point t);

// Reads a descriptor to its end and closes it.
std::string drain(int fd);

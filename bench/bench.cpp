// SPDX-License-Identifier: ISC
//
// Measures what suspendafter costs, as built and linked statically, next
// to the least any program can cost (a static C program making the same
// calls) and to the shell one-liner a user would write instead. Each
// candidate runs as a job leading its own process group; rounds take the
// candidates in turn (A B C A B C ...) so that drift of the machine hits
// them all alike.
//
//   suspendafter_bench [--short] [program ...]
//
// Each further program is measured as one more candidate, called as
// `program n`: a way to weigh a build variant against the others.
//
// Figures: time from spawn to the job's stop at n=0; overshoot of the delay
// (time to stop minus n seconds) at n=1 and n=3; peak resident memory of
// the process that leads the job.
//
// Peak memory is read as VmHWM while the job is stopped, not from wait4:
// on exec the kernel carries the old image's high-water mark into the
// rusage maximum, and a spawned child's old image is this benchmark, so
// wait4 would report this benchmark's size for every candidate. For the
// shell one-liner the figure is the shell's own, its sleep child aside.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Candidate {
	std::string name;
	std::string path; // empty: the shell one-liner

	// The argument vector for a delay of n seconds.
	std::vector<std::string>
	argv(int n) const
	{
		if (path.empty())
			return {"/bin/sh", "-c",
			    "sleep " + std::to_string(n) + "; kill -TSTP 0"};
		return {path, std::to_string(n)};
	}
};

// The first four candidates; further ones come from the command line.
std::vector<Candidate> candidates = {
    {"suspendafter", SUSPENDAFTER_BIN},
    {"suspendafter static", SUSPENDAFTER_STATIC_BIN},
    {"static C limit", LIMIT_BIN},
    {"sh one-liner", ""},
};
enum { kLimit = 2, kShell = 3 };

double
now()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Run {
	double to_stop; // seconds from spawn to the stop
	long hwm_kb; // peak resident memory up to the stop
};

long
peak_rss_kb(pid_t pid)
{
	char path[64];
	std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
	FILE *f = std::fopen(path, "r");
	long kb = -1;
	char line[256];
	while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
		if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
			break;
	if (f != nullptr)
		std::fclose(f);
	return kb;
}

// One run as a job: spawn into a new group, wait for the stop, continue
// the group, reap. Exits the benchmark if the job misbehaves, since its
// figures would be meaningless.
Run
run_job(const Candidate &c, int n)
{
	std::vector<std::string> args = c.argv(n);
	std::vector<char *> argv;
	for (auto &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);

	posix_spawnattr_t attr;
	posix_spawnattr_init(&attr);
	sigset_t set;
	sigemptyset(&set);
	posix_spawnattr_setsigmask(&attr, &set);
	sigaddset(&set, SIGTSTP);
	posix_spawnattr_setsigdefault(&attr, &set);
	posix_spawnattr_setpgroup(&attr, 0);
	posix_spawnattr_setflags(&attr,
	    POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
		POSIX_SPAWN_SETSIGMASK);

	pid_t pid;
	double t0 = now();
	if (posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ) !=
	    0) {
		std::fprintf(stderr, "cannot run %s\n", argv[0]);
		std::exit(1);
	}
	int st;
	waitpid(pid, &st, WUNTRACED);
	double t1 = now();
	posix_spawnattr_destroy(&attr);
	if (!WIFSTOPPED(st) || WSTOPSIG(st) != SIGTSTP) {
		std::fprintf(stderr, "%s did not stop\n", c.name.c_str());
		std::exit(1);
	}
	long hwm = peak_rss_kb(pid);
	kill(-pid, SIGCONT);
	waitpid(pid, &st, 0);
	if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
		std::fprintf(stderr, "%s did not exit 0\n", c.name.c_str());
		std::exit(1);
	}
	return {t1 - t0, hwm};
}

struct Stats {
	double median, spread; // spread: the interquartile range
};

Stats
stats(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	auto at = [&](double q) {
		return v[size_t(q * double(v.size() - 1) + 0.5)];
	};
	return {at(0.5), at(0.75) - at(0.25)};
}

struct Figure {
	std::string name;
	std::vector<std::vector<double>> samples{candidates.size()};
};

void
print(const Figure &f)
{
	std::vector<Stats> s;
	for (const auto &v : f.samples)
		s.push_back(stats(v));
	for (size_t i = 0; i < s.size(); i++)
		std::printf("%-24s %-20s %10.3f %9.3f %8.2f %8.2f\n",
		    i == 0 ? f.name.c_str() : "", candidates[i].name.c_str(),
		    s[i].median, s[i].spread, s[i].median / s[kLimit].median,
		    s[i].median / s[kShell].median);
}

} // namespace

int
main(int argc, char *argv[])
{
	bool quick = argc > 1 && std::strcmp(argv[1], "--short") == 0;
	for (int i = quick ? 2 : 1; i < argc; i++)
		candidates.push_back({argv[i], argv[i]});
	int start_rounds = quick ? 20 : 1000;
	int delay_rounds = quick ? 1 : 5;

	Figure start{"fork-to-stop n=0 [ms]"};
	Figure rss{"peak RSS [MiB]"};
	for (int r = 0; r < start_rounds; r++)
		for (size_t i = 0; i < candidates.size(); i++) {
			Run run = run_job(candidates[i], 0);
			start.samples[i].push_back(run.to_stop * 1e3);
			rss.samples[i].push_back(double(run.hwm_kb) / 1024);
		}

	std::vector<Figure> delays;
	for (int n : {1, 3}) {
		Figure f{"overshoot n=" + std::to_string(n) + " [ms]"};
		for (int r = 0; r < delay_rounds; r++)
			for (size_t i = 0; i < candidates.size(); i++)
				f.samples[i].push_back(
				    (run_job(candidates[i], n).to_stop - n) *
				    1e3);
		delays.push_back(f);
	}

	std::printf("%-24s %-20s %10s %9s %8s %8s\n", "figure", "candidate",
	    "median", "IQR", "x limit", "x sh");
	print(start);
	for (const auto &f : delays)
		print(f);
	print(rss);
	std::printf(
	    "(%d start rounds, %d delay rounds)\n", start_rounds, delay_rounds);
	return 0;
}

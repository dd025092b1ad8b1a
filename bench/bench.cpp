// SPDX-License-Identifier: ISC
//
// Measures what suspendafter costs, as built by default (dynamic, glibc)
// and statically (musl), next to the least any program can cost (one with
// no C library, making the same system calls itself), to the least C
// program, static against musl and against glibc and dynamically linked
// against glibc, and to the shell one-liner a user would write instead.
// Each candidate runs as a job leading its own process group; rounds take
// the candidates in turn (A B C A B C ...) so that drift of the machine
// hits them all alike. Each timed run follows three untimed runs of the
// same candidate at n=0: a heavy candidate (the shell, a dynamic build)
// leaves the machine cold for whatever comes next, and without them the
// candidate after it was measured up to half as slow again as the same
// program elsewhere in the round; one run was not enough to settle it.
//
//   suspendafter_bench [--short] [--delay-rounds N] [program ...]
//
// Each further program is measured as one more candidate, called as
// `program n`: a way to weigh a build variant against the others.
//
// Figures: time from spawn to the job's stop at n=0; overshoot of the delay
// (time to stop minus n seconds) at n=1 and n=3; peak resident memory of
// the process that leads the job; its proportional share of memory (Pss)
// while a few hundred jobs of the same candidate are alive at once, which
// is what each costs at scale; and the size of its file.
//
// Peak memory is read as VmHWM while the job is stopped, not from wait4:
// on exec the kernel carries the old image's high-water mark into the
// rusage maximum, and a spawned child's old image is this benchmark, so
// wait4 would report this benchmark's size for every candidate. For the
// shell one-liner the figure is the shell's own, its sleep child aside.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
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

// The first seven candidates; further ones come from the command line.
std::vector<Candidate> candidates = {
    {"suspendafter", SUSPENDAFTER_BIN},
    {"suspendafter static", SUSPENDAFTER_STATIC_BIN},
    {"limit (no C library)", LIMIT_BIN},
    {"least C, musl static", LEAST_MUSL_BIN},
    {"least C, glibc static", LEAST_GLIBC_BIN},
    {"least C, glibc dynamic", LEAST_DYNAMIC_BIN},
    {"sh one-liner", ""},
};
enum { kLimit = 2, kShell = 6 };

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

// A field of a /proc file of the process, in kB: "VmHWM: %ld kB" of
// status, "Pss: %ld kB" of smaps_rollup.
long
proc_kb(pid_t pid, const char *file, const char *format)
{
	char path[64];
	std::snprintf(path, sizeof path, "/proc/%d/%s", int(pid), file);
	FILE *f = std::fopen(path, "r");
	long kb = -1;
	char line[256];
	while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
		if (std::sscanf(line, format, &kb) == 1)
			break;
	if (f != nullptr)
		std::fclose(f);
	return kb;
}

// Starts the candidate as a job leading a new group; `started`, where
// given, gets the time of the spawn itself, after the setting up.
pid_t
spawn(const Candidate &c, int n, double *started = nullptr)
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
	if (started != nullptr)
		*started = now();
	if (posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ) !=
	    0) {
		std::fprintf(stderr, "cannot run %s\n", argv[0]);
		std::exit(1);
	}
	posix_spawnattr_destroy(&attr);
	return pid;
}

// Exits the benchmark if the job misbehaves, since its figures would be
// meaningless.
void
wait_stop(const Candidate &c, pid_t pid)
{
	int st;
	waitpid(pid, &st, WUNTRACED);
	if (!WIFSTOPPED(st) || WSTOPSIG(st) != SIGTSTP) {
		std::fprintf(stderr, "%s did not stop\n", c.name.c_str());
		std::exit(1);
	}
}

void
resume(const Candidate &c, pid_t pid)
{
	int st;
	kill(-pid, SIGCONT);
	waitpid(pid, &st, 0);
	if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
		std::fprintf(stderr, "%s did not exit 0\n", c.name.c_str());
		std::exit(1);
	}
}

// One run as a job: spawn, wait for the stop, continue the group, reap;
// after the untimed runs that settle the machine.
Run
run_job(const Candidate &c, int n)
{
	for (int i = 0; i < 3; i++) {
		pid_t warm = spawn(c, 0);
		wait_stop(c, warm);
		resume(c, warm);
	}

	double t0;
	pid_t pid = spawn(c, n, &t0);
	wait_stop(c, pid);
	double t1 = now();
	long hwm = proc_kb(pid, "status", "VmHWM: %ld kB");
	resume(c, pid);
	return {t1 - t0, hwm};
}

// Pss of each of `count` stopped jobs of the candidate, all alive at once.
std::vector<double>
pss_at_scale(const Candidate &c, int count)
{
	std::vector<pid_t> pids;
	for (int i = 0; i < count; i++) {
		pids.push_back(spawn(c, 0));
		wait_stop(c, pids.back());
	}
	std::vector<double> kb;
	for (pid_t pid : pids)
		kb.push_back(
		    double(proc_kb(pid, "smaps_rollup", "Pss: %ld kB")));
	for (pid_t pid : pids)
		resume(c, pid);
	return kb;
}

double
file_kb(const Candidate &c)
{
	struct stat st;
	const char *path = c.path.empty() ? "/bin/sh" : c.path.c_str();
	return stat(path, &st) == 0 ? double(st.st_size) / 1024 : -1;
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
		std::printf("%-24s %-22s %10.3f %9.3f %8.2f %8.2f\n",
		    i == 0 ? f.name.c_str() : "", candidates[i].name.c_str(),
		    s[i].median, s[i].spread, s[i].median / s[kLimit].median,
		    s[i].median / s[kShell].median);
}

} // namespace

int
main(int argc, char *argv[])
{
	bool quick = false;
	int delay_rounds = 5;
	int a = 1;
	for (; a < argc && argv[a][0] == '-'; a++)
		if (std::strcmp(argv[a], "--short") == 0)
			quick = true;
		else if (std::strcmp(argv[a], "--delay-rounds") == 0 &&
		    a + 1 < argc && std::atoi(argv[a + 1]) > 0)
			delay_rounds = std::atoi(argv[++a]);
		else {
			std::fprintf(stderr,
			    "usage: suspendafter_bench [--short] "
			    "[--delay-rounds N] [program ...]\n");
			return 2;
		}
	for (; a < argc; a++)
		candidates.push_back({argv[a], argv[a]});
	int start_rounds = quick ? 20 : 1000;
	int scale = quick ? 10 : 300;
	if (quick)
		delay_rounds = 1;

	Figure start{"fork-to-stop n=0 [ms]"};
	Figure rss{"peak RSS [KiB]"};
	for (int r = 0; r < start_rounds; r++)
		for (size_t i = 0; i < candidates.size(); i++) {
			Run run = run_job(candidates[i], 0);
			start.samples[i].push_back(run.to_stop * 1e3);
			rss.samples[i].push_back(double(run.hwm_kb));
		}

	Figure pss{"Pss, " + std::to_string(scale) + " alive [KiB]"};
	Figure file{"file [KiB]"};
	for (size_t i = 0; i < candidates.size(); i++) {
		pss.samples[i] = pss_at_scale(candidates[i], scale);
		file.samples[i] = {file_kb(candidates[i])};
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

	std::printf("%-24s %-22s %10s %9s %8s %8s\n", "figure", "candidate",
	    "median", "IQR", "x limit", "x sh");
	print(start);
	for (const auto &f : delays)
		print(f);
	print(rss);
	print(pss);
	print(file);
	std::printf("(%d start rounds, %d delay rounds; the one-liner's file "
		    "is /bin/sh)\n",
	    start_rounds, delay_rounds);
	return 0;
}

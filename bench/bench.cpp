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
//   suspendafter_bench [--short] [--delay-rounds N] [--probe-rounds N]
//       [--probe FILE] [--probe-only] [program ...]
//
// Each further program is measured as one more candidate, called as
// `program n`: a way to weigh a build variant against the others.
//
// Then the probe, built both ways, next to its floor, a C program that
// reads every process's /proc/N/stat once and writes a line, linked as
// each build is (floor.c), and to the sh and awk script that it replaced,
// where the build could take that from git. The figure is the time from
// spawn to exit of `probe 0`, run as a job leading its own group as the
// program would be (so that it decides all it can), its line read from a
// pipe, with a few hundred and then some thousands of processes on the
// machine: the benchmark adds idle children of its own up to each count,
// and ends them after. Each timed run follows one untimed run of the
// same candidate, for the reason above. --probe FILE weighs one more
// probe; --probe-only measures nothing else.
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

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// A job as a shell starts one: leading a group of its own, with no signal
// blocked and SIGTSTP's default action.
void
as_a_job(posix_spawnattr_t *attr)
{
	posix_spawnattr_init(attr);
	sigset_t set;
	sigemptyset(&set);
	posix_spawnattr_setsigmask(attr, &set);
	sigaddset(&set, SIGTSTP);
	posix_spawnattr_setsigdefault(attr, &set);
	posix_spawnattr_setpgroup(attr, 0);
	posix_spawnattr_setflags(attr,
	    POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
		POSIX_SPAWN_SETSIGMASK);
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
	as_a_job(&attr);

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

// The probe's candidates, each called as its command and 0, and weighed
// against the floor that `floor` indexes: the one linked as it is.
struct Probe {
	std::string name;
	std::vector<std::string> command;
	size_t floor;
};

std::vector<Probe> probes = {
    {"probe", {SUSPENDAFTER_PROBE_BIN}, 1},
    {"floor", {FLOOR_BIN}, 1},
    {"probe static", {SUSPENDAFTER_PROBE_STATIC_BIN}, 3},
    {"floor static", {FLOOR_STATIC_BIN}, 3},
#ifdef SCRIPT_BIN
    // Run by sh as its #! line would have the kernel do.
    {"old script (sh, awk)", {"/bin/sh", SCRIPT_BIN}, 1},
#endif
};

// How many processes /proc shows: its directories named by a number.
int
processes()
{
	DIR *dir = opendir("/proc");
	if (dir == nullptr)
		return 0;
	int count = 0;
	while (dirent *e = readdir(dir))
		if (e->d_name[0] >= '1' && e->d_name[0] <= '9')
			count++;
	closedir(dir);
	return count;
}

// Idle children of the benchmark, each in pause() until it is killed,
// and killed with the benchmark however that ends (PR_SET_PDEATHSIG).
std::vector<pid_t> crowd;

void
crowd_end(size_t keep = 0)
{
	for (size_t i = keep; i < crowd.size(); i++)
		kill(crowd[i], SIGKILL);
	for (size_t i = keep; i < crowd.size(); i++)
		waitpid(crowd[i], nullptr, 0);
	crowd.resize(std::min(keep, crowd.size()));
}

// Adds to the crowd until /proc shows about `target` processes, and
// returns how many it shows: fewer where no more may be started (then
// with room left for the candidates, which start processes of their
// own), more where the machine had more already.
int
crowd_up_to(int target)
{
	pid_t self = getpid();
	for (int have = processes(); have < target; have++) {
		pid_t pid = fork();
		if (pid == -1) {
			std::fprintf(stderr, "no more processes after %d: %s\n",
			    have, std::strerror(errno));
			crowd_end(crowd.size() > 20 ? crowd.size() - 20 : 0);
			break;
		}
		if (pid == 0) {
			prctl(PR_SET_PDEATHSIG, SIGKILL);
			// The benchmark may have ended before the line above.
			if (getppid() == self)
				for (;;)
					pause();
			_exit(0);
		}
		crowd.push_back(pid);
	}
	return processes();
}

// One run of the probe at n=0, as a job leading its own group with
// SIGTSTP neither blocked nor ignored, so that it decides all that it can,
// its standard error a pipe read to the end: seconds from the spawn to
// the exit. Exits the benchmark where it does not exit 0 with one line,
// since its figure would be meaningless.
double
run_probe(const Probe &p)
{
	std::vector<std::string> args = p.command;
	args.emplace_back("0");
	std::vector<char *> argv;
	for (auto &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);

	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0) {
		std::perror("pipe2");
		std::exit(1);
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
	posix_spawnattr_t attr;
	as_a_job(&attr);

	pid_t pid;
	double t0 = now();
	if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) !=
	    0) {
		std::fprintf(stderr, "cannot run %s\n", argv[0]);
		std::exit(1);
	}
	close(fds[1]);
	// Read before the wait, so that no line, however long, can hold
	// the probe up: the end of the pipe is its exit.
	std::string line;
	char buf[512];
	ssize_t n;
	while ((n = read(fds[0], buf, sizeof buf)) > 0)
		line.append(buf, size_t(n));
	int st;
	waitpid(pid, &st, 0);
	double t1 = now();
	close(fds[0]);
	posix_spawnattr_destroy(&attr);
	posix_spawn_file_actions_destroy(&actions);

	if (!WIFEXITED(st) || WEXITSTATUS(st) != 0 || line.empty() ||
	    line.find('\n') != line.size() - 1) {
		std::fprintf(stderr, "%s did not exit 0 with one line\n",
		    p.name.c_str());
		std::exit(1);
	}
	return t1 - t0;
}

struct ProbeFigure {
	int processes;
	std::vector<std::vector<double>> samples{probes.size()};
};

// The time to the probe's line in ms, with about `target` processes on
// the machine, in rounds that take the candidates in turn.
ProbeFigure
probe_at(int target, int rounds)
{
	ProbeFigure f{crowd_up_to(target)};
	for (int r = 0; r < rounds; r++)
		for (size_t i = 0; i < probes.size(); i++) {
			run_probe(probes[i]);
			f.samples[i].push_back(run_probe(probes[i]) * 1e3);
		}
	return f;
}

// Each candidate's median over that of its floor.
std::vector<double>
to_floor(const ProbeFigure &f)
{
	std::vector<Stats> s;
	for (const auto &v : f.samples)
		s.push_back(stats(v));
	std::vector<double> x;
	for (size_t i = 0; i < s.size(); i++)
		x.push_back(s[i].median / s[probes[i].floor].median);
	return x;
}

void
print(const ProbeFigure &f)
{
	std::string name =
	    "n=0, " + std::to_string(f.processes) + " processes [ms]";
	std::vector<double> x = to_floor(f);
	for (size_t i = 0; i < probes.size(); i++) {
		Stats s = stats(f.samples[i]);
		std::printf("%-24s %-22s %10.3f %9.3f %8.2f\n",
		    i == 0 ? name.c_str() : "", probes[i].name.c_str(),
		    s.median, s.spread, x[i]);
	}
}

// The probe's table: time to its line with about 300 processes on the
// machine, then with about 3000, and its ratio to the floor at the last.
void
probe_table(int rounds)
{
	std::vector<ProbeFigure> figures;
	for (int target : {300, 3000})
		figures.push_back(probe_at(target, rounds));
	crowd_end();

	std::printf("%-24s %-22s %10s %9s %8s\n", "time to the probe's line",
	    "candidate", "median", "IQR", "x floor");
	for (const auto &f : figures)
		print(f);
	std::printf("(%d probe rounds; x floor: to the floor linked alike, "
		    "the old script's to the dynamic one)\n",
	    rounds);
#ifdef SCRIPT_MISSING
	std::printf("(the old script is left out: %s)\n", SCRIPT_MISSING);
#endif
	const ProbeFigure &last = figures.back();
	std::vector<double> x = to_floor(last);
	std::printf("the probe at %d processes: %.2f times the floor; "
		    "static, %.2f times the static floor\n",
	    last.processes, x[0], x[2]);
}

} // namespace

int
main(int argc, char *argv[])
{
	bool quick = false;
	bool probe_only = false;
	int delay_rounds = 5;
	int probe_rounds = 0;
	int a = 1;
	for (; a < argc && argv[a][0] == '-'; a++)
		if (std::strcmp(argv[a], "--short") == 0)
			quick = true;
		else if (std::strcmp(argv[a], "--delay-rounds") == 0 &&
		    a + 1 < argc && std::atoi(argv[a + 1]) > 0)
			delay_rounds = std::atoi(argv[++a]);
		else if (std::strcmp(argv[a], "--probe-rounds") == 0 &&
		    a + 1 < argc && std::atoi(argv[a + 1]) > 0)
			probe_rounds = std::atoi(argv[++a]);
		else if (std::strcmp(argv[a], "--probe") == 0 && a + 1 < argc) {
			a++;
			probes.push_back({argv[a], {argv[a]}, 1});
		} else if (std::strcmp(argv[a], "--probe-only") == 0)
			probe_only = true;
		else {
			std::fprintf(stderr,
			    "usage: suspendafter_bench [--short] "
			    "[--delay-rounds N] [--probe-rounds N]\n"
			    "    [--probe FILE] [--probe-only] "
			    "[program ...]\n");
			return 2;
		}
	for (; a < argc; a++)
		candidates.push_back({argv[a], argv[a]});
	int start_rounds = quick ? 20 : 1000;
	int scale = quick ? 10 : 300;
	if (quick)
		delay_rounds = 1;
	if (probe_rounds == 0)
		probe_rounds = quick ? 3 : 100;
	if (probe_only) {
		probe_table(probe_rounds);
		return 0;
	}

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
		    "is /bin/sh)\n\n",
	    start_rounds, delay_rounds);
	probe_table(probe_rounds);
	return 0;
}

// SPDX-License-Identifier: ISC
//
// Under a real shell: a script with job control turned on, a line typed
// at an interactive bash in a pseudo-terminal, and each shell and wrapper
// that the manual page says the program can or cannot stop its job under.

#include "job.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Each of bash's releases words its notices its own way: what is checked
// is what the program controls, through what bash reports of it.
TEST(Shell, SetMScriptSeesTheJobStopAndFgEndsItWith0)
{
	JobSpec s;
	s.path = BASH_BIN;
	// The job's standard error joins the script's output, and so any
	// byte the program writes shows there; bash's own notices stay on
	// bash's standard error, which is not looked at.
	s.argv = {"bash", "-c",
	    "set -m; \"$@\" 1 2>&1; echo \"stopped=$?\"; jobs -sp; "
	    "echo running:; jobs -rp; fg >/dev/null 2>&1; echo \"fg=$?\"",
	    "bash"};
	for (const auto &w : program_words())
		s.argv.push_back(w);
	Job job = start(s);
	Outcome o = finish(job);
	EXPECT_EQ(o.status, 0);
	// jobs -sp lists the group of each stopped job, -rp of each running
	// one: one stopped, none running.
	EXPECT_TRUE(std::regex_match(o.out,
	    std::regex("stopped=" + std::to_string(kStoppedStatus) +
		"\n[1-9][0-9]*\nrunning:\nfg=0\n")))
	    << o.out;
}

// How long bash on a terminal may take to answer: a bound on waiting, not
// a measure of it, wide enough for a machine whose every core is busy
// (reprotest builds the package pinned to one).
constexpr double kAnswerSeconds = 120;

// Reads the terminal until `want` appears; false after `timeout` seconds.
bool
read_until(int fd, const std::string &want, std::string &seen, double timeout)
{
	auto begun = std::chrono::steady_clock::now();
	while (seen.find(want) == std::string::npos) {
		if (seconds_since(begun) > timeout)
			return false;
		char buf[512];
		ssize_t n = read(fd, buf, sizeof buf);
		if (n > 0)
			seen.append(buf, size_t(n));
		else if (n == -1 && errno != EAGAIN && errno != EINTR)
			return false;
		else
			std::this_thread::sleep_for(
			    std::chrono::milliseconds(5));
	}
	return true;
}

testing::AssertionResult
type(int tty, const std::string &line)
{
	ssize_t n = write(tty, line.data(), line.size());
	if (n == ssize_t(line.size()))
		return testing::AssertionSuccess();
	return testing::AssertionFailure()
	    << "typing " << testing::PrintToString(line) << ": "
	    << (n == -1 ? std::strerror(errno) : "short write");
}

// Why no pseudo-terminal can be had here, or null where one can.
const char *
no_terminal()
{
	static const char *const why = []() -> const char * {
		int fd = posix_openpt(O_RDWR | O_NOCTTY);
		bool ok = fd != -1 && grantpt(fd) == 0 && unlockpt(fd) == 0;
		if (fd != -1)
			close(fd);
		return ok ? nullptr : "no pseudo-terminal can be had here";
	}();
	return why;
}

TEST(Shell, TypedAtAnInteractiveBashStopsAndFgEndsIt)
{
	if (const char *why = no_terminal())
		GTEST_SKIP() << why;
	int tty = -1;
	pid_t pid = forkpty(&tty, nullptr, nullptr, nullptr);
	if (pid == -1)
		GTEST_SKIP()
		    << "no pseudo-terminal here: " << std::strerror(errno);
	if (pid == 0) {
		char *env[] = {const_cast<char *>("TERM=dumb"),
		    const_cast<char *>("PS1=$ "), nullptr};
		execle(BASH_BIN, "bash", "--norc", "--noprofile", "-i",
		    static_cast<char *>(nullptr), env);
		_exit(127);
	}
	// The shell ends with its terminal, whatever assertion ends the
	// test first.
	struct Hangup {
		int tty;
		pid_t pid;
		~Hangup()
		{
			close(tty);
			if (pid != -1) {
				kill(pid, SIGKILL);
				waitpid(pid, nullptr, 0);
			}
		}
	} hangup{tty, pid};
	fcntl(tty, F_SETFL, O_NONBLOCK);
	std::string seen;
	ASSERT_TRUE(read_until(tty, "$ ", seen, kAnswerSeconds)) << seen;
	// Taken before the line goes in: once it has, the program may start
	// before this thread runs again.
	auto typed = std::chrono::steady_clock::now();
	// The lines after the first wait in the terminal until bash reads
	// again, which it does once the job has stopped.
	std::string line;
	for (const auto &w : program_words())
		line += "'" + w + "' ";
	ASSERT_TRUE(type(tty, line + "1\necho \"st=$?\"\n"));
	ASSERT_TRUE(read_until(
	    tty, "st=" + std::to_string(kStoppedStatus), seen, kAnswerSeconds))
	    << seen;
	EXPECT_GE(seconds_since(typed), 1.0);
	ASSERT_TRUE(type(tty, "fg >/dev/null\necho \"fg=$?\"\n"));
	EXPECT_TRUE(read_until(tty, "fg=0", seen, kAnswerSeconds)) << seen;
	ASSERT_TRUE(type(tty, "exit\n"));
	int st = 0;
	ASSERT_TRUE(wait_change(pid, 10, &st));
	if (!WIFSTOPPED(st))
		hangup.pid = -1; // reaped: its pid may be another's by now
	EXPECT_TRUE(WIFEXITED(st)) << "bash did not exit";
}

// What the manual page says of each shell and wrapper that runs the
// program: each case is a line of a bash script with job control on, so
// that what it runs is a job of its own, as a line typed at an
// interactive shell is. The program's standard error goes to "$f" (its
// exec'd shell's, where a shell runs it by exec), "$@" is the program's
// words, $cmd the same as one string. The program's own calls are
// watched: its stop, its exit status and its one kill(), whatever the
// wrappers between report of them.
//
// The same line then runs the page's probe in the program's place, and
// what the page says its output means must be what the program did.
enum class Stop {
	None, // the program never stopped
	Job, // the job stopped with it, and bash's fg ended it
	Inner, // it stopped alone inside the job, and its starter went on
	Stranded, // it stopped alone, and nobody but the test continued it
};

struct ClaimCase {
	const char *name;
	const char *tool; // skipped, and named, where it is not installed
	const char *line;
	Stop stop;
	int status; // the program's exit status; -1: it was killed
	const char *err; // the program's standard error, exactly
	bool terminal = false; // a pseudo-terminal stands between
};

void
PrintTo(const ClaimCase &c, std::ostream *os)
{
	*os << c.name;
}

// The line, as a job of a bash with job control, running `words` where
// the program goes. What it writes is "skip: why" where it cannot be
// tried here; else "job stopped" where the job did, then the program's
// standard error.
Outcome
run_line(const ClaimCase &c, const std::vector<std::string> &words,
    bool supervise, pid_t *shell)
{
	JobSpec s;
	s.path = BASH_BIN;
	s.argv = {"bash", "-c",
	    std::string("set -m\n"
			"command -v ") +
		c.tool + " >/dev/null || { echo 'skip: " + c.tool +
		" is not installed'; exit; }\n"
		// A sanitized build's leak check cannot run under a
		// tracer (strace, gdb).
		"export ASAN_OPTIONS=detect_leaks=0\n"
		"cmd=$(printf \"'%s' \" \"$@\")\n"
		"f=$(mktemp)\n"
		// sh "$f.own" runs its arguments by exec, its standard
		// error to "$f": for a wrapper whose own stays apart.
		"printf 'exec \"$@\" 2>\"%s\"\\n' \"$f\" >\"$f.own\"\n" +
		c.line +
		"\n"
		"[ -z \"$(jobs -sp)\" ] || { echo job stopped; fg >/dev/null "
		"2>&1; }\n"
		"cat \"$f\"; rm -rf \"$f\" \"$f\".*\n",
	    "bash"};
	for (const auto &w : words)
		s.argv.push_back(w);
	s.supervise = supervise;
	s.tree = true;
	Job job = start(s);
	*shell = job.pid;
	return finish(job, 30);
}

// The probe that the manual page gives, as the page's source spells it:
// the one line of it that starts with awk, its escapes undone.
std::string
probe_line()
{
	std::ifstream page(MANUAL_PAGE);
	std::string found;
	for (std::string line; std::getline(page, line);)
		if (line.rfind("awk \\(aq", 0) == 0)
			found = line;
	// The escapes a literal display needs, the backslash's last.
	for (auto [from, to] :
	    {std::pair<std::string, std::string>{"\\(aq", "'"}, {"\\-", "-"},
		{"\\e", "\\"}})
		for (size_t at = 0; (at = found.find(from, at)) != found.npos;
		     at += to.size())
			found.replace(at, from.size(), to);
	return found;
}

// The words that run the probe where the program's go: a bash script
// that replaces itself with it, keeping the process, its blocked and its
// ignored signals, and leaving the program's argument unread.
const std::vector<std::string> &
probe_words()
{
	static const std::string path = [] {
		std::string p = testing::TempDir() + "probe-XXXXXX";
		int fd = mkstemp(&p[0]);
		std::string text = "exec " + probe_line() + "\n";
		bool ok = fd != -1 && text != "exec \n" &&
		    write(fd, text.data(), text.size()) == ssize_t(text.size());
		if (fd != -1)
			close(fd);
		static struct Unlink {
			std::string path;
			~Unlink()
			{
				unlink(path.c_str());
			}
		} unlink_at_exit{p};
		return ok ? p : "";
	}();
	static const std::vector<std::string> words = {BASH_BIN, path};
	return words;
}

// What the page's reading of the probe's line says the program does
// under that starter.
enum class Reading {
	ErrorText, // leads=no
	NothingStops, // tstp blocked or ignored, or orphaned=yes
	TracerKeepsIt, // a tracer that does not pass the stop on
	JobStops, // the parent is the job's shell, or passes the stop on
	StopsAlone, // the parent is a starter that keeps the stop
};

const char *const kReadings[] = {"the error text", "nothing stops",
    "the tracer keeps the stop", "the job stops", "it stops alone"};

// NAME(PID), as the probe names a process, or "-" for none.
std::string
name_of(const std::string &named)
{
	return named.substr(0, named.find('('));
}

Reading
read_probe(const std::string &out, pid_t shell, std::string *line)
{
	size_t at = out.find("leads=");
	*line = at == std::string::npos ?
	    "" :
	    out.substr(at, out.find_first_of("\r\n", at) - at);
	std::map<std::string, std::string> said;
	std::istringstream words(*line);
	for (std::string w; words >> w;)
		said[w.substr(0, w.find('='))] = w.substr(w.find('=') + 1);
	// In the page's order. strace and sudo are the tracer and the
	// starter there that pass the stop on.
	if (said["leads"] != "yes")
		return Reading::ErrorText;
	if (said["tstp"] != "default" || said["orphaned"] != "no")
		return Reading::NothingStops;
	if (said["tracer"] != "-" && name_of(said["tracer"]) != "strace")
		return Reading::TracerKeepsIt;
	if (said["parent"] == "bash(" + std::to_string(shell) + ")" ||
	    name_of(said["parent"]) == "sudo")
		return Reading::JobStops;
	return Reading::StopsAlone;
}

const char kError[] = "kill (tstp) error";

class Claim : public testing::TestWithParam<ClaimCase> {};

TEST_P(Claim, StopsOrNotAsTheManualPageSays)
{
	SKIP_UNLESS_SUPERVISED();
	const ClaimCase &c = GetParam();
	if (const char *why = c.terminal ? no_terminal() : nullptr)
		GTEST_SKIP() << why;
	pid_t shell = -1;
	Outcome o = run_line(c, program_words(), true, &shell);
	if (o.out.rfind("skip: ", 0) == 0)
		GTEST_SKIP() << o.out.substr(6);
	std::string err = o.out;
	bool job_stopped = err.rfind("job stopped\n", 0) == 0;
	if (job_stopped)
		err.erase(0, 12);
	Stop seen = !o.program_stopped ? Stop::None :
	    job_stopped                ? Stop::Job :
	    o.stranded                 ? Stop::Stranded :
					 Stop::Inner;
	EXPECT_EQ(int(seen), int(c.stop))
	    << "0 none, 1 job, 2 inner, 3 stranded"
	    << (job_stopped ? "; the job stopped" : "");
	EXPECT_EQ(o.program_exit, c.status);
	EXPECT_EQ(err, c.err);
	ASSERT_EQ(o.kills.size(), 1u) << "the program's kill() calls";
	EXPECT_EQ(o.kills[0].sig, SIGTSTP);
	EXPECT_EQ(o.kills[0].pid, -o.program)
	    << "the stop went to a group not the program's own";
	EXPECT_EQ(o.leftovers, std::vector<std::string>{});
	EXPECT_EQ(o.status, 0) << o.err;

	// The page's probe where the program was, read as the page says,
	// against what the program did there.
	ASSERT_NE(probe_words()[1], "")
	    << "no probe: no line of " MANUAL_PAGE " starts with awk \\(aq";
	Outcome p = run_line(c, probe_words(), false, &shell);
	std::string said;
	Reading r = read_probe(p.out, shell, &said);
	EXPECT_NE(said, "") << "the probe wrote no line: " << p.out << p.err;
	bool agrees = false;
	switch (r) {
	case Reading::ErrorText:
		agrees =
		    seen == Stop::None && o.program_exit == 1 && err == kError;
		break;
	case Reading::NothingStops:
		agrees =
		    seen == Stop::None && o.program_exit == 0 && err.empty();
		break;
	case Reading::TracerKeepsIt:
		agrees = seen == Stop::None;
		break;
	case Reading::JobStops:
		agrees = seen == Stop::Job;
		break;
	case Reading::StopsAlone:
		agrees = seen == Stop::Inner || seen == Stop::Stranded;
		break;
	}
	EXPECT_TRUE(agrees)
	    << "the probe wrote \"" << said << "\", which reads as "
	    << kReadings[int(r)] << "; the program stopped: " << int(seen)
	    << ", its status " << o.program_exit << ", its standard error "
	    << testing::PrintToString(err);
	EXPECT_EQ(p.leftovers, std::vector<std::string>{});
	EXPECT_EQ(p.status, 0) << p.err;
}
const ClaimCase kClaimCases[] = {
    // The job's own group: the job stops.
    {"PipelineFirst", "cat", "\"$@\" 1 2>\"$f\" | cat", Stop::Job, 0, ""},
    // bash runs the last command of -c by exec, so the program leads the
    // job; dash forks it, and the program is in dash's group.
    {"ShCBash", "bash", "bash -c '\"$@\" 1' sh \"$@\" 2>\"$f\"", Stop::Job, 0,
	""},
    // sudo on a terminal runs the program on a terminal of its own, and
    // passes its stop on: sudo stops too, and with it the job of the
    // shell that ran sudo, here a bash on script's terminal. sudo's own
    // standard error (a host name it cannot resolve) stays apart.
    {"SudoOnATerminal", "sudo",
	"sudo -n true 2>/dev/null || { echo 'skip: sudo -n cannot run a "
	"command here'; exit; }; printf 'set -m\\nsudo -n sh %s.own \"$@\" 1 "
	"2>/dev/null\\n[ -z \"$(jobs -sp)\" ] || { echo job stopped >%s.said; "
	"fg >/dev/null 2>&1; }\\n' \"$f\" \"$f\" >\"$f.sh\"; SHELL=/bin/sh "
	"script -qec \"exec bash $f.sh $cmd\" /dev/null >/dev/null; cat "
	"\"$f.said\" 2>/dev/null",
	Stop::Job, 0, "", true},
    {"StraceDetached", "strace", "strace -D -o \"$f.trace\" \"$@\" 1 2>\"$f\"",
	Stop::Job, 0, ""},
    // A job-control shell inside the job makes the program a job of its
    // own: mksh and fish report it stopped and go on; zsh running a
    // script waits for it, as an interactive zsh's wait does.
    {"MkshScript", "mksh",
	"mksh -c 'set -m; \"$@\" 1 2>\"$0\"; fg' \"$f\" \"$@\" >/dev/null",
	Stop::Inner, 0, ""},
    {"FishScript", "fish",
	"HOME=$f.home fish -c 'status job-control full; $argv[2..-1] 1 "
	"2>$argv[1]; fg' \"$f\" \"$@\" >/dev/null",
	Stop::Inner, 0, ""},
    {"ZshScriptOnATerminal", "zsh",
	"printf 'set -m\\n\"$@\" 1 2>%s\\n' \"$f\" >\"$f.zsh\"; SHELL=/bin/sh "
	"script -qec \"exec zsh -f $f.zsh $cmd\" /dev/null >/dev/null",
	Stop::Stranded, 0, "", true},
    // A group of its own that is not the job's: it stops alone, and the
    // wrapper waits.
    {"Tini", "tini", "tini -s -- \"$@\" 1 2>\"$f\"", Stop::Stranded, 0, ""},
    {"TiniGroup", "tini", "tini -s -g -- \"$@\" 1 2>\"$f\"", Stop::Stranded, 0,
	""},
    {"Parallel", "parallel",
	"parallel -j1 sh \"$f.own\" \"$@\" ::: 1 2>/dev/null", Stop::Stranded,
	0, ""},
    // In another's group: the error text.
    {"PipelineSecond", "cat", "cat </dev/null | \"$@\" 1 2>\"$f\"", Stop::None,
	1, kError},
    {"Timeout", "timeout", "timeout 20 \"$@\" 1 2>\"$f\"", Stop::None, 1,
	kError},
    {"TimeoutForeground", "timeout",
	"timeout --foreground 20 \"$@\" 1 2>\"$f\"", Stop::None, 1, kError},
    {"Xargs", "xargs", "echo 1 | xargs \"$@\" 2>\"$f\"", Stop::None, 1, kError},
    // Not a sub-make of whatever runs the suite (make test, dh_auto_test),
    // which would say where it enters and leaves.
    {"Make", "make",
	"printf 'all:\\n\\t@%s 1 2>%s\\n' \"$cmd\" \"$f\" >\"$f.mk\"; env -u "
	"MAKEFLAGS -u MAKELEVEL make -s -f \"$f.mk\" 2>/dev/null",
	Stop::None, 1, kError},
    {"ShCDash", "dash", "dash -c '\"$@\" 1' sh \"$@\" 2>\"$f\"", Stop::None, 1,
	kError},
    {"Strace", "strace", "strace -o \"$f.trace\" \"$@\" 1 2>\"$f\"", Stop::None,
	1, kError},
    {"StraceFollowing", "strace", "strace -f -o \"$f.trace\" \"$@\" 1 2>\"$f\"",
	Stop::None, 1, kError},
    // script's shell forks the command unless it is bash, which runs it
    // by exec; the error text then comes through the terminal.
    {"ScriptShellSh", "script",
	"SHELL=/bin/sh script -qec \"$cmd 1\" /dev/null >\"$f\"", Stop::None, 1,
	kError, true},
    // The debugger takes the stop for itself, and in batch mode kills
    // the program once its run is over. It follows sh's exec into the
    // program, whose standard error is sh's.
    {"Gdb", "gdb",
	"env -u DEBUGINFOD_URLS gdb -nx -q -batch -ex run --args sh -c "
	"'exec \"$@\" 1 2>\"$0\"' \"$f\" \"$@\" >/dev/null 2>&1",
	Stop::None, -1, ""},
    // catatonit leaves SIGTSTP blocked across the exec.
    {"Catatonit", "catatonit", "catatonit -- \"$@\" 1 2>\"$f\"", Stop::None, 0,
	""},
    // Each of these leaves the program leading a group that is orphaned.
    {"Setsid", "setsid", "setsid -w \"$@\" 1 2>\"$f\"", Stop::None, 0, ""},
    {"ScriptC", "script",
	"script -qec \"exec $cmd 1 2>$f\" /dev/null >/dev/null", Stop::None, 0,
	"", true},
    {"ScriptShellBash", "script",
	"SHELL=/bin/bash script -qec \"$cmd 1\" /dev/null >\"$f\"", Stop::None,
	0, "", true},
    // tmux runs the command with the user's login shell, which may be
    // nologin (the suite run as nobody), unless told another. It marks
    // the pane dead when its terminal closes, and tells so once it has
    // reaped the program, which tmux 3.3 may not do until another child
    // of its own ends: run-shell makes one.
    {"Tmux", "tmux",
	"printf 'set -g remain-on-exit on\\nset -g default-shell /bin/sh\\n' "
	">\"$f.tmux\"; t=\"tmux -S $f.sock -f "
	"$f.tmux\"; $t new-session -d \"exec $cmd 1 2>$f\"; until st=$($t "
	"display -p '#{pane_dead_status}') && [ -n \"$st\" ]; do $t "
	"run-shell true; sleep 0.1; done; $t kill-server",
	Stop::None, 0, "", true},
    {"Expect", "expect",
	"expect -c \"spawn -noecho sh -c {exec $cmd 1 2>$f}; expect eof; "
	"wait\"",
	Stop::None, 0, "", true},
};

INSTANTIATE_TEST_SUITE_P(ManualPage, Claim, testing::ValuesIn(kClaimCases),
    [](const testing::TestParamInfo<ClaimCase> &p) {
	    return p.param.name;
    });

} // namespace

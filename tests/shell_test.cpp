// SPDX-License-Identifier: ISC
//
// Under a real shell: a script with job control turned on, a line typed
// at an interactive bash in a pseudo-terminal, and each shell and wrapper
// of man/starters.md (starters.sh), with the program and then the probe
// in it.

#include "cases.h"
#include "job.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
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
// (CI runs its other steps beside the suite).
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
		// Reaped: its pid may be another's by now.
		void
		reaped()
		{
			pid = -1;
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
		hangup.reaped();
	EXPECT_TRUE(WIFEXITED(st)) << "bash did not exit";
}

// What man/starters.md says of each starter, and what the program does
// under it: each case is a function of starters.sh, of the case's name,
// whose commands run as those of a bash with job control on, so that each
// is a job of its own, as a line typed at an interactive shell is. The
// program's own calls are watched: its stop, its exit status and its
// kill(), whatever the starters between report of them.
//
// The same case then runs suspendafter-probe in the program's place, and
// what its line says the program would do must be what the row says.
enum class Stop : unsigned char {
	None, // the program never stopped
	Job, // the job stopped with it, and bash's fg ended it
	Inner, // it stopped alone inside the job, and its starter went on
	Stranded, // it stopped alone, and nobody but the test continued it
};

struct ClaimCase {
	const char *name; // as the row's Case column, and starters.sh, name it
	const char *tool; // skipped, and named, where it is not installed
	bool terminal = false; // a pseudo-terminal stands between
	// The probe cannot see every process that decides, and must say so.
	bool unseen = false;
	// The program's waits take their time, as the probe's do: for a
	// starter that changes while it waits.
	bool real_waits = false;
};

void
PrintTo(const ClaimCase &c, std::ostream *os)
{
	*os << c.name;
}

// starters.sh is in the tests' source folder, which the build names, or
// else the environment.
#ifndef SUSPENDAFTER_TESTS_DIR
#define SUSPENDAFTER_TESTS_DIR getenv("SUSPENDAFTER_TESTS_DIR")
#endif

std::string
starters_sh()
{
	const char *dir = SUSPENDAFTER_TESTS_DIR;
	return std::string(dir != nullptr ? dir : ".") + "/starters.sh";
}

// The case, as a job of a bash with job control, running `words` where
// the program goes. What it writes is "skip: why" where it cannot be
// tried here; else "job stopped" where the job did, then the program's
// standard error (starters.sh).
Outcome
run_case(
    const ClaimCase &c, const std::vector<std::string> &words, bool supervise)
{
	JobSpec s;
	s.path = BASH_BIN;
	s.argv = {"bash", "-c", ". \"$1\" && shift && run_case \"$@\"", "bash",
	    starters_sh(), c.name, c.tool};
	for (const auto &w : words)
		s.argv.push_back(w);
	s.supervise = supervise;
	s.real_waits = c.real_waits;
	s.tree = true;
	Job job = start(s);
	return finish(job, 60);
}

// The probe's line in what a job wrote, and what it says after its "--":
// what the program would do.
std::string
probe_line(const std::string &out, std::string *outcome)
{
	size_t at = out.find("pid=");
	std::string line = at == std::string::npos ?
	    "" :
	    out.substr(at, out.find_first_of("\r\n", at) - at);
	size_t ends = line.find(" -- ");
	*outcome = ends == std::string::npos ? "" : line.substr(ends + 4);
	return line;
}

// What a row says the program does: its words, and what they mean.
struct Said {
	std::string where; // FILE:LINE
	std::string happens, status;
	Stop stop = Stop::None;
	int exit = 0; // -1: killed
	bool error = false; // the error text
	bool sends = true; // one kill() to its own group
	bool known = false; // the words are among those below
};

Said
said(const std::string &where, const std::string &happens,
    const std::string &status)
{
	Said s{where, happens, status};
	static const struct {
		const char *words;
		Stop stop;
		bool error, sends;
	} kinds[] = {
	    {outcomes::job_stops, Stop::Job, false, true},
	    {outcomes::alone_goes_on, Stop::Inner, false, true},
	    {outcomes::alone_waits, Stop::Stranded, false, true},
	    {outcomes::alone_continued, Stop::Inner, false, true},
	    {outcomes::error_text, Stop::None, true, true},
	    {outcomes::nothing_sent, Stop::None, true, false},
	    {outcomes::nothing_stops, Stop::None, false, true},
	};
	std::string first = status.substr(0, status.find(' '));
	for (const auto &k : kinds)
		if (happens == k.words &&
		    (first == "0" || first == "1" || first == "killed")) {
			s.stop = k.stop;
			s.error = k.error;
			s.sends = k.sends;
			s.exit = first == "killed" ? -1 : first[0] - '0';
			s.known = true;
		}
	return s;
}

// The cells of a line, split at `bar` (the markdown table's "|", which
// "\|" escapes), each trimmed.
std::vector<std::string>
cells(const std::string &line, const std::string &bar)
{
	std::vector<std::string> out(1);
	for (size_t i = 0; i < line.size(); i++) {
		if (line.compare(i, 2, "\\|") == 0) {
			out.back() += '|';
			i++;
		} else if (line.compare(i, bar.size(), bar) == 0) {
			out.emplace_back();
			i += bar.size() - 1;
		} else {
			out.back() += line[i];
		}
	}
	for (auto &c : out) {
		c.erase(0, c.find_first_not_of(' '));
		c.erase(c.find_last_not_of(' ') + 1);
	}
	return out;
}

// Every row of man/starters.md, by the case that its Case column names.
const std::multimap<std::string, Said> &
rows()
{
	static const std::multimap<std::string, Said> all = [] {
		std::multimap<std::string, Said> m;
		const std::string starters = page("starters.md");
		std::ifstream doc(starters);
		int n = 0;
		for (std::string line; std::getline(doc, line);) {
			n++;
			auto c = cells(line, "|");
			// | Starter | What happens | Status | Case | Tried |
			if (c.size() != 7 || c[4] == "Case" ||
			    c[4].find_first_not_of('-') == std::string::npos)
				continue;
			m.emplace(c[4],
			    said(starters + ":" + std::to_string(n), c[2],
				c[3]));
		}
		return m;
	}();
	return all;
}

// The version of the Debian package that holds `tool`, or why none. dpkg
// may know it by the name that a link resolves to (an alternative), and
// under /bin, which is /usr/bin's link.
std::string
installed_version(const std::string &tool)
{
	std::string cmd = "{ p=$(command -v " + tool +
	    ") && r=$(readlink -f \"$p\") && dpkg-query -W -f '${Version}' "
	    "\"$(dpkg-query -S \"$p\" \"$r\" \"/bin/${p##*/}\" "
	    "\"/bin/${r##*/}\" 2>/dev/null | sed -n '1s/:.*//p')\"; } "
	    "2>/dev/null";
	std::string out;
	if (FILE *f = popen(cmd.c_str(), "r")) {
		char buf[256];
		while (fgets(buf, sizeof buf, f) != nullptr)
			out += buf;
		pclose(f);
	}
	return out.empty() ? "not known" : out;
}

class Claim : public testing::TestWithParam<ClaimCase> {};

TEST_P(Claim, DoesWhatItsRowSays)
{
	const ClaimCase &c = GetParam();
	auto found = rows().find(c.name);
	ASSERT_NE(found, rows().end())
	    << "no row of " << page("starters.md") << " names " << c.name;
	const Said &row = found->second;
	ASSERT_TRUE(row.known)
	    << row.where << ": \"" << row.happens << "\", \"" << row.status
	    << "\": none of the words that the suite knows";
	SKIP_UNLESS_SUPERVISED();
	if (const char *why = c.terminal ? no_terminal() : nullptr)
		GTEST_SKIP() << why;
	Outcome o = run_case(c, program_words(), true);
	if (o.out.rfind("skip: ", 0) == 0)
		GTEST_SKIP() << o.out.substr(6);
	ASSERT_NE(o.program, -1) << "no process of the job ran " << program()
				 << ": what it did there was never seen\n"
				 << o.out << o.err;
	SCOPED_TRACE(row.where);
	// Where the case fails, which version of the starter it found: asked
	// of dpkg only then, whatever assertion ended the test.
	struct Version {
		const char *tool;
		~Version()
		{
			if (testing::Test::HasFailure())
				std::cerr << tool << " here: "
					  << installed_version(tool) << "\n";
		}
	} version{c.tool};
	std::string err = o.out;
	bool job_stopped = err.rfind("job stopped\n", 0) == 0;
	if (job_stopped)
		err.erase(0, 12);
	Stop seen = !o.program_stopped ? Stop::None :
	    job_stopped                ? Stop::Job :
	    o.stranded                 ? Stop::Stranded :
					 Stop::Inner;
	EXPECT_EQ(int(seen), int(row.stop))
	    << "0 none, 1 job, 2 inner, 3 stranded"
	    << (job_stopped ? "; the job stopped" : "");
	EXPECT_EQ(o.program_exit, row.exit);
	EXPECT_EQ(err, row.error ? kErrorText : "");
	// qemu-user, where it runs the program, dies of the guest's fatal
	// signal by sending it to itself: that kill() is the emulator's.
	if (emulated() != nullptr && o.program_exit == -1 && !o.kills.empty() &&
	    o.kills.back().pid == o.program)
		o.kills.pop_back();
	if (row.sends) {
		ASSERT_EQ(o.kills.size(), 1U) << "the program's kill() calls";
		EXPECT_EQ(o.kills[0].sig, SIGTSTP);
		EXPECT_EQ(o.kills[0].pid, -o.program)
		    << "the stop went to a group not the program's own";
	} else {
		EXPECT_EQ(o.kills, std::vector<Kill>{});
	}
	EXPECT_EQ(o.leftovers, std::vector<std::string>{});
	EXPECT_EQ(o.status, 0) << o.err;

	// The probe where the program was, against what the row says, which
	// the program has just been seen to do: where the runner is told of
	// a probe, as every build tells it its own, built as the program is.
	if (probe().empty())
		return;
	Outcome p = run_case(c, probe_words(), false);
	if (p.out.rfind("skip: ", 0) == 0)
		GTEST_SKIP() << "the probe's half: " << p.out.substr(6);
	std::string outcome;
	std::string line = probe_line(p.out, &outcome);
	EXPECT_NE(line, "") << "the probe wrote no line: " << p.out << p.err;
	if (c.unseen)
		EXPECT_EQ(
		    outcome.rfind(std::string(outcomes::cannot_tell) + ": ", 0),
		    0U)
		    << "the probe cannot see who started the job here, and "
		       "wrote \""
		    << line << "\"";
	else
		EXPECT_EQ(outcome, row.happens)
		    << "the probe wrote \"" << line << "\"";
	EXPECT_EQ(p.leftovers, std::vector<std::string>{});
	EXPECT_EQ(p.status, 0) << p.err;
}

// Each case's commands, and why, are starters.sh's, in its function of
// the case's name.
const ClaimCase kClaimCases[] = {
    {"SetMScript", "bash"},
    {"Env", "env"},
    {"Nice", "nice"},
    {"Nohup", "nohup"},
    {"PipelineFirst", "cat"},
    {"ShCBash", "bash"},
    {"SudoOnATerminal", "sudo", true},
    {"StraceDetached", "strace"},
    {"NameWithANewline", "bash"},
    {"HiddenProc", "setpriv", false, true},
    {"HiddenProcOwnShell", "setpriv"},
    {"MkshScript", "mksh"},
    {"FishScript", "fish"},
    {"ZshScriptOnATerminal", "zsh", true},
    {"InteractiveZsh", "zsh", true},
    {"InteractiveMksh", "mksh", true},
    {"InteractiveFish", "fish", true},
    {"InteractiveDash", "dash", true},
    {"InteractiveKsh", "ksh", true},
    {"InteractiveTcsh", "tcsh", true},
    {"InteractiveYash", "yash", true},
    {"BashIcOnATerminal", "bash", true},
    {"SubshellSetMOnATerminal", "bash", true},
    {"DashScript", "dash"},
    {"DashScriptOnATerminal", "dash", true},
    {"Tini", "tini"},
    {"TiniGroup", "tini"},
    {"Parallel", "parallel"},
    {"PipelineSecond", "cat"},
    {"ScriptWithoutSetM", "bash"},
    {"ShCDash", "dash"},
    {"Timeout", "timeout"},
    {"TimeoutForeground", "timeout"},
    {"Xargs", "xargs"},
    {"Make", "make"},
    {"Strace", "strace"},
    {"StraceFollowing", "strace"},
    {"Ltrace", "ltrace"},
    {"LtraceShExec", "ltrace"},
    {"SudoBackgroundOnATerminal", "sudo", true, false, true},
    {"SudoWithNoTerminal", "sudo"},
    {"ScriptShellSh", "script", true},
    {"ScriptShellUnset", "script", true},
    {"UnsharePid", "unshare"},
    {"BwrapPid1", "bwrap"},
    {"BwrapPid1NewSession", "bwrap"},
    {"BwrapPid1Proc", "bwrap"},
    {"BwrapPid1NewSessionProc", "bwrap"},
    {"Gdb", "gdb"},
    {"Catatonit", "catatonit"},
    {"SetsidWait", "setsid"},
    {"ParentLeaves", "setsid", false, false, true},
    {"Setsid", "setsid"},
    {"DumbInit", "dumb-init"},
    {"ScriptC", "script", true},
    {"ScriptShellBash", "script", true},
    {"Tmux", "tmux", true},
    {"Expect", "expect", true},
};

INSTANTIATE_TEST_SUITE_P(Starters, Claim, testing::ValuesIn(kClaimCases),
    [](const testing::TestParamInfo<ClaimCase> &p) {
	    return p.param.name;
    });

// Every row of man/starters.md names a case, and every case has a row.
TEST(Starters, EveryRowNamesACase)
{
	if (probe().empty())
		GTEST_SKIP() << "the pages are checked where the probe is, and "
				"no probe is told (SUSPENDAFTER_PROBE)";
	const std::string starters = page("starters.md");
	std::set<std::string> cases;
	for (const auto &c : kClaimCases)
		cases.insert(c.name);
	for (const auto &[name, row] : rows())
		EXPECT_EQ(cases.count(name), 1U)
		    << row.where << " names " << name
		    << ", no case of the suite";
	for (const auto &name : cases)
		EXPECT_EQ(rows().count(name), 1U)
		    << starters << " has not one row that names " << name;
}

} // namespace

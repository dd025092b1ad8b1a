// SPDX-License-Identifier: ISC
//
// Under a real shell: a script with job control turned on, a line typed
// at an interactive bash in a pseudo-terminal, and each shell and wrapper
// of man/starters.md, with the program and then the probe in it.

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
#include <iterator>
#include <map>
#include <regex>
#include <set>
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

// What man/starters.md says of each starter, and what the program does
// under it: each case is a line
// of a bash script with job control on, so that what it runs is a job of
// its own, as a line typed at an interactive shell is. The program's
// standard error goes to "$f" (its exec'd shell's, where a shell runs it
// by exec), "$@" is the program's words, $cmd the same as one string. The
// program's own calls are watched: its stop, its exit status and its
// kill(), whatever the starters between report of them.
//
// The same line then runs suspendafter-probe in the program's place, and
// what its line says the program would do must be what the row says.
enum class Stop {
	None, // the program never stopped
	Job, // the job stopped with it, and bash's fg ended it
	Inner, // it stopped alone inside the job, and its starter went on
	Stranded, // it stopped alone, and nobody but the test continued it
};

struct ClaimCase {
	const char *name; // as the row's Case column names it
	const char *tool; // skipped, and named, where it is not installed
	const char *line;
	bool terminal = false; // a pseudo-terminal stands between
	// A command that must succeed for the case to be tried, or null:
	// where it fails, the case skips and names it.
	const char *needs = nullptr;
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

// A line of sh that ends the script, writing "skip: why", where `tool`
// is not installed.
std::string
skip_unless_installed(const std::string &tool)
{
	return "command -v " + tool + " >/dev/null || { echo 'skip: " + tool +
	    " is not installed'; exit; }\n";
}

// The line, as a job of a bash with job control, running `words` where
// the program goes. What it writes is "skip: why" where it cannot be
// tried here; else "job stopped" where the job did, then the program's
// standard error.
Outcome
run_line(
    const ClaimCase &c, const std::vector<std::string> &words, bool supervise)
{
	JobSpec s;
	s.path = BASH_BIN;
	s.argv = {"bash", "-c",
	    "set -m\n" + skip_unless_installed(c.tool) +
		(c.needs == nullptr ? "" :
				      std::string("{ ") + c.needs +
			    "; } >/dev/null 2>&1 || { echo 'skip: this "
			    "fails here:'; cat <<'EOF'\n" +
			    c.needs + "\nEOF\nexit; }\n") +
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
	s.real_waits = c.real_waits;
	s.tree = true;
	Job job = start(s);
	return finish(job, 60);
}

// The probe under test: one word runs it, as a user's starter would.
std::vector<std::string>
probe_words()
{
	return {probe()};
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
	size_t said = line.find(" -- ");
	*outcome = said == std::string::npos ? "" : line.substr(said + 4);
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
	    {"the job stops", Stop::Job, false, true},
	    {"it stops alone, and the starter goes on", Stop::Inner, false,
		true},
	    {"it stops alone, and the starter waits", Stop::Stranded, false,
		true},
	    {"it stops alone, and the starter continues it", Stop::Inner, false,
		true},
	    {"the error text", Stop::None, true, true},
	    {"the error text, nothing sent", Stop::None, true, false},
	    {"nothing stops", Stop::None, false, true},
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
			    c[4].find_first_not_of("-") == std::string::npos)
				continue;
			m.emplace(c[4],
			    said(starters + ":" + std::to_string(n), c[2],
				c[3]));
		}
		return m;
	}();
	return all;
}

// The version of the Debian package that holds `tool`, or why none.
std::string
installed_version(const std::string &tool)
{
	std::string cmd = "{ p=$(command -v " + tool +
	    ") && dpkg-query -W -f '${Version}' \"$({ dpkg-query -S \"$p\" || "
	    "dpkg-query -S \"$(readlink -f \"$p\")\"; } | sed 's/:.*//')\"; } "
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
	Outcome o = run_line(c, program_words(), true);
	if (o.out.rfind("skip: ", 0) == 0)
		GTEST_SKIP() << o.out.substr(6);
	ASSERT_NE(o.program, -1) << "no process of the job ran " << program()
				 << ": what it did there was never seen";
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
	if (row.sends) {
		ASSERT_EQ(o.kills.size(), 1u) << "the program's kill() calls";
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
	// a probe, as the build that makes the runner is (the probe is a
	// script, the same whatever the program's build).
	if (probe().empty())
		return;
	Outcome p = run_line(c, probe_words(), false);
	std::string outcome;
	std::string line = probe_line(p.out, &outcome);
	EXPECT_NE(line, "") << "the probe wrote no line: " << p.out << p.err;
	if (c.unseen)
		EXPECT_EQ(outcome.rfind("cannot tell: ", 0), 0u)
		    << "the probe cannot see who started the job here, and "
		       "wrote \""
		    << line << "\"";
	else
		EXPECT_EQ(outcome, row.happens)
		    << "the probe wrote \"" << line << "\"";
	EXPECT_EQ(p.leftovers, std::vector<std::string>{});
	EXPECT_EQ(p.status, 0) << p.err;
}

// A case's line that types the program's line, then fg, at `shell`, an
// interactive shell on script's terminal, which says whether its job
// stopped.
#define TYPED_AT(shell)                                                        \
	"printf '%s 1 2>%s\\nfg >/dev/null 2>&1 && echo job stopped "          \
	">%s.said\\nexit\\n' \"$cmd\" \"$f\" \"$f\" >\"$f.in\"; HOME=$f.home " \
	"TERM=dumb SHELL=/bin/sh script -qec 'exec " shell "' /dev/null "      \
	"<\"$f.in\" >/dev/null; cat \"$f.said\" 2>/dev/null"

const ClaimCase kClaimCases[] = {
    {"SetMScript", "bash", "\"$@\" 1 2>\"$f\""},
    {"Env", "env", "env \"$@\" 1 2>\"$f\""},
    {"Nice", "nice", "nice \"$@\" 1 2>\"$f\""},
    {"Nohup", "nohup", "nohup \"$@\" 1 2>\"$f\" >/dev/null"},
    {"PipelineFirst", "cat", "\"$@\" 1 2>\"$f\" | cat"},
    // bash runs the last command of -c by exec, so the program leads the
    // job; dash forks it, and the program is in dash's group.
    {"ShCBash", "bash", "bash -c '\"$@\" 1' sh \"$@\" 2>\"$f\""},
    // sudo on a terminal runs the program on a terminal of its own, and
    // passes its stop on: sudo stops too, and with it the job of the
    // shell that ran sudo, here a bash on script's terminal. sudo's own
    // standard error (a host name it cannot resolve) stays apart.
    {"SudoOnATerminal", "sudo",
	"printf 'set -m\\nsudo -n sh %s.own \"$@\" 1 "
	"2>/dev/null\\n[ -z \"$(jobs -sp)\" ] || { echo job stopped >%s.said; "
	"fg >/dev/null 2>&1; }\\n' \"$f\" \"$f\" >\"$f.sh\"; SHELL=/bin/sh "
	"script -qec \"exec bash $f.sh $cmd\" /dev/null >/dev/null; cat "
	"\"$f.said\" 2>/dev/null",
	true, "sudo -n true"},
    {"StraceDetached", "strace", "strace -D -o \"$f.trace\" \"$@\" 1 2>\"$f\""},
    // A shell whose command name holds a newline, and the parenthesis
    // and spaces that end a name in /proc/N/stat: the shell that runs the
    // line, run again by exec under a file of that name. What it is, the
    // probe reads from the name it was started as.
    {"NameWithANewline", "bash",
	"mkdir \"$f.d\"; n=$(printf 'a\\n) S 1 (b'); ln -s \"$BASH\" "
	"\"$f.d/$n\"; exec -a bash \"$f.d/$n\" -c 'set -m; \"$@\" 1 2>\"$0\"; "
	"[ -z \"$(jobs -sp)\" ] || { echo job stopped; fg >/dev/null 2>&1; }; "
	"cat \"$0\"; rm -rf \"$0\" \"$0\".*' \"$f\" \"$@\""},
    // As another user, under a /proc that shows it no process of root's:
    // the program leads the job as ever, and the probe cannot see who
    // started it. The mount is in a mount namespace of its own.
    {"HiddenProc", "setpriv",
	"unshare -m sh -c 'mount -t proc -o hidepid=2 proc /proc && exec "
	"setpriv --reuid=nobody --regid=nogroup --clear-groups \"$@\"' sh "
	"\"$@\" 1 2>\"$f\"",
	false,
	"[ \"$(id -u)\" = 0 ] && unshare -m mount -t proc -o hidepid=2 proc "
	"/proc && setpriv --reuid=nobody --regid=nogroup --clear-groups test "
	"-x \"$1\" -a -r \"$1\"",
	true},
    // As nobody, under the same /proc, as a job of nobody's own bash in a
    // session of its own: every process that decides is nobody's, and
    // the probe sees them all. That bash says whether its job stopped.
    {"HiddenProcOwnShell", "setpriv",
	"printf 'set -m\\n\"$@\" 1 2>&3 3>&-\\n[ -z \"$(jobs -sp)\" ] || { "
	"echo "
	"job stopped; fg >/dev/null 2>&1; }\\n' >\"$f.sh\"; unshare -m sh -c "
	"'mount -t proc -o hidepid=2 proc /proc && exec setsid -w setpriv "
	"--reuid=nobody --regid=nogroup --clear-groups bash \"$@\"' sh "
	"\"$f.sh\" \"$@\" 3>\"$f\"",
	false,
	"[ \"$(id -u)\" = 0 ] && unshare -m mount -t proc -o hidepid=2 proc "
	"/proc && setpriv --reuid=nobody --regid=nogroup --clear-groups test "
	"-x \"$1\" -a -r \"$1\""},
    // A job-control shell inside the job makes the program a job of its
    // own: mksh and fish report it stopped and go on; zsh running a
    // script waits for it, as an interactive zsh's wait does.
    {"MkshScript", "mksh",
	"mksh -c 'set -m; \"$@\" 1 2>\"$0\"; fg' \"$f\" \"$@\" >/dev/null"},
    {"FishScript", "fish",
	"HOME=$f.home fish -c 'status job-control full; $argv[2..-1] 1 "
	"2>$argv[1]; fg' \"$f\" \"$@\" >/dev/null"},
    {"ZshScriptOnATerminal", "zsh",
	"printf 'set -m\\n\"$@\" 1 2>%s\\n' \"$f\" >\"$f.zsh\"; SHELL=/bin/sh "
	"script -qec \"exec zsh -f $f.zsh $cmd\" /dev/null >/dev/null",
	true},
    // Each, interactive on a terminal, makes the program a job of its
    // own, and fg continues it: the lines typed wait on the terminal
    // until the shell reads again.
    {"InteractiveZsh", "zsh", TYPED_AT("zsh -f"), true},
    {"InteractiveMksh", "mksh", TYPED_AT("mksh"), true},
    {"InteractiveFish", "fish", TYPED_AT("fish --no-config"), true},
    // A group of its own that is not the job's: it stops alone, and the
    // wrapper waits.
    {"Tini", "tini", "tini -s -- \"$@\" 1 2>\"$f\""},
    {"TiniGroup", "tini", "tini -s -g -- \"$@\" 1 2>\"$f\""},
    {"Parallel", "parallel",
	"parallel -j1 sh \"$f.own\" \"$@\" ::: 1 2>/dev/null"},
    // In another's group: the error text.
    {"PipelineSecond", "cat", "cat </dev/null | \"$@\" 1 2>\"$f\""},
    // bash forks a command that is not its script's last.
    {"ScriptWithoutSetM", "bash",
	"printf '\"$@\" 1 2>%s\\ntrue\\n' \"$f\" >\"$f.sh\"; bash \"$f.sh\" "
	"\"$@\""},
    {"ShCDash", "dash", "dash -c '\"$@\" 1' sh \"$@\" 2>\"$f\""},
    {"Timeout", "timeout", "timeout 20 \"$@\" 1 2>\"$f\""},
    {"TimeoutForeground", "timeout",
	"timeout --foreground 20 \"$@\" 1 2>\"$f\""},
    {"Xargs", "xargs", "echo 1 | xargs \"$@\" 2>\"$f\""},
    // Not a sub-make of whatever runs the suite (make test, dh_auto_test),
    // which would say where it enters and leaves.
    {"Make", "make",
	"printf 'all:\\n\\t@%s 1 2>%s\\n' \"$cmd\" \"$f\" >\"$f.mk\"; env -u "
	"MAKEFLAGS -u MAKELEVEL make -s -f \"$f.mk\" 2>/dev/null"},
    {"Strace", "strace", "strace -o \"$f.trace\" \"$@\" 1 2>\"$f\""},
    {"StraceFollowing", "strace",
	"strace -f -o \"$f.trace\" \"$@\" 1 2>\"$f\""},
    // ltrace, like gdb, runs only an executable: sh runs the program, or
    // the probe, by exec, in the words that the probe's page gives.
    // ltrace's own standard error stays apart: it has words of its own
    // for a static program, which it may leave to run on once it has
    // returned; the pipe to cat, on a descriptor of its own, stays open
    // until the program has ended. It traces kill() alone, which takes it
    // no time.
    {"Ltrace", "ltrace",
	"ltrace -e kill -o \"$f.trace\" sh -c \"exec $cmd 1 2>$f\" 2>/dev/null "
	"3>&1 >/dev/null | cat >/dev/null"},
    // sudo -b, on a terminal: it leaves its command running when it
    // returns, and its own group, orphaned, cannot stop with it. The
    // program waits in earnest, as the probe does, so that the stop
    // comes after sudo has returned, which on a loaded machine has
    // taken more than a second. The fifo stays open until the
    // program has ended.
    {"SudoBackgroundOnATerminal", "sudo",
	"printf 'set -m\\nmkfifo %s.fifo; cat %s.fifo >/dev/null &\\nsudo -b "
	"-n sh %s.own \"$@\" 3 >%s.fifo 2>/dev/null\\n[ -z \"$(jobs -sp)\" ] "
	"|| { echo job stopped >%s.said; fg >/dev/null 2>&1; }\\nwait\\n' "
	"\"$f\" \"$f\" \"$f\" \"$f\" \"$f\" >\"$f.sh\"; SHELL=/bin/sh script "
	"-qec "
	"\"exec bash $f.sh $cmd\" /dev/null >/dev/null; cat \"$f.said\" "
	"2>/dev/null",
	true, "sudo -n true", false, true},
    // Without a terminal sudo runs the command in its own group. A job
    // that has one (the suite run from a terminal) cannot try it.
    {"SudoWithNoTerminal", "sudo", "sudo -n sh \"$f.own\" \"$@\" 1 2>/dev/null",
	false, "sudo -n true && ! : </dev/tty"},
    // script's shell forks the command unless it is bash, which runs it
    // by exec; the error text then comes through the terminal. With no
    // SHELL, script's shell is /bin/sh.
    {"ScriptShellSh", "script",
	"SHELL=/bin/sh script -qec \"$cmd 1\" /dev/null >\"$f\"", true},
    {"ScriptShellUnset", "script",
	"env -u SHELL script -qec \"$cmd 1\" /dev/null >\"$f\"", true},
    // Process 1 of a PID namespace sends nothing.
    {"UnsharePid", "unshare", "unshare -pf \"$@\" 1 2>\"$f\"", false,
	"unshare -pf true"},
    {"BwrapPid1", "bwrap",
	"bwrap --dev-bind / / --unshare-pid --as-pid-1 \"$@\" 1 2>\"$f\"",
	false, "bwrap --dev-bind / / --unshare-pid true"},
    {"BwrapPid1NewSession", "bwrap",
	"bwrap --dev-bind / / --unshare-pid --as-pid-1 --new-session \"$@\" 1 "
	"2>\"$f\"",
	false, "bwrap --dev-bind / / --unshare-pid true"},
    {"BwrapPid1Proc", "bwrap",
	"bwrap --dev-bind / / --unshare-pid --as-pid-1 --proc /proc \"$@\" 1 "
	"2>\"$f\"",
	false, "bwrap --dev-bind / / --unshare-pid --proc /proc true"},
    {"BwrapPid1NewSessionProc", "bwrap",
	"bwrap --dev-bind / / --unshare-pid --as-pid-1 --new-session --proc "
	"/proc \"$@\" 1 2>\"$f\"",
	false, "bwrap --dev-bind / / --unshare-pid --proc /proc true"},
    // The debugger takes the stop for itself, and in batch mode kills
    // the program once its run is over. It follows sh's exec into the
    // program, whose standard error is sh's.
    {"Gdb", "gdb",
	"env -u DEBUGINFOD_URLS gdb -nx -q -batch -ex run --args sh -c "
	"'exec \"$@\" 1 2>\"$0\"' \"$f\" \"$@\" >/dev/null 2>&1"},
    // catatonit leaves SIGTSTP blocked across the exec.
    {"Catatonit", "catatonit", "catatonit -- \"$@\" 1 2>\"$f\""},
    // Each of these leaves the program leading a group that is orphaned.
    {"SetsidWait", "setsid", "setsid -w \"$@\" 1 2>\"$f\""},
    // The program's parent leaves before the stop, and its new parent,
    // the test here as init elsewhere, is of another session: the group
    // is orphaned by the time the stop is sent, which the probe, waiting
    // as long, sees too; a probe that looked at once would see the
    // parent. The parent has four seconds to leave, for a loaded
    // machine. The pipe to cat, on a descriptor of its own, stays open
    // until the program, or the probe, has ended.
    {"ParentLeaves", "setsid",
	"setsid -w bash -c 'set -m; \"$@\" 5 2>\"$0\" & sleep 1' \"$f\" \"$@\" "
	"3>&1 >/dev/null | cat >/dev/null",
	false, nullptr, false, true},
    // setsid, leading the job's group, forks and returns at once; the
    // pipe to cat stays open until the program has ended.
    {"Setsid", "setsid", "setsid \"$@\" 1 2>&1 >/dev/null | cat >\"$f\""},
    {"DumbInit", "dumb-init", "dumb-init \"$@\" 1 2>\"$f\""},
    {"ScriptC", "script",
	"script -qec \"exec $cmd 1 2>$f\" /dev/null >/dev/null", true},
    {"ScriptShellBash", "script",
	"SHELL=/bin/bash script -qec \"$cmd 1\" /dev/null >\"$f\"", true},
    // tmux runs the command with the user's login shell, which may be
    // nologin (the suite run as nobody), unless told another. It marks
    // the pane dead when its terminal closes, and tells its status once
    // it has reaped the program. Before 3.6, tmux can miss the SIGCHLD:
    // as the terminal closes, libutempter sets SIGCHLD to its default
    // while it removes the pane's utmp record, and a child that ends
    // then is not reaped until another SIGCHLD comes. The line sends the
    // server one, as tmux 3.6 sends itself, and once it has told the
    // kill-server, waits for the server to have ended, which on a loaded
    // machine can take seconds.
    {"Tmux", "tmux",
	"printf 'set -g remain-on-exit on\\nset -g default-shell /bin/sh\\n' "
	">\"$f.tmux\"; t=\"tmux -S $f.sock -f "
	"$f.tmux\"; $t new-session -d \"exec $cmd 1 2>$f\"; until r=$($t "
	"display -p '#{pane_dead_status} #{pid}') && [ -n \"${r% *}\" ]; do "
	"kill -s CHLD \"${r#* }\"; sleep 0.1; done; $t kill-server; "
	"until [ \"$(sed 's/.*) \\(.\\).*/\\1/' /proc/${r#* }/stat "
	"2>/dev/null || echo Z)\" = Z ]; do sleep 0.1; done",
	true},
    {"Expect", "expect",
	"expect -c \"spawn -noecho sh -c {exec $cmd 1 2>$f}; expect eof; "
	"wait\"",
	true},
};

INSTANTIATE_TEST_SUITE_P(Starters, Claim, testing::ValuesIn(kClaimCases),
    [](const testing::TestParamInfo<ClaimCase> &p) {
	    return p.param.name;
    });

// Every row of man/starters.md names a case, and every case has a row.
TEST(Starters, EveryRowNamesACase)
{
	const std::string starters = page("starters.md");
	std::set<std::string> cases;
	for (const auto &c : kClaimCases)
		cases.insert(c.name);
	for (const auto &[name, row] : rows())
		EXPECT_EQ(cases.count(name), 1u)
		    << row.where << " names " << name
		    << ", no case of the suite";
	for (const auto &name : cases)
		EXPECT_EQ(rows().count(name), 1u)
		    << starters << " has not one row that names " << name;
}

// The probe runs wherever the program does: under each sh and awk that a
// system may have, busybox's too, whose awk may have no exponent. It
// adds its line to standard error, or to the file that -o names, and
// never truncates it.
struct ProbeCase {
	const char *name;
	const char *tool;
	const char *awk; // what the awk on PATH runs
	const char *run; // how the probe is run, "$p" being its path
};

void
PrintTo(const ProbeCase &c, std::ostream *os)
{
	*os << c.name;
}

// The probe, "$p", run by `run` as a job of a bash with job control, with
// a folder "$d" of its own first on PATH, which `setup` fills; the job's
// output is what `report` writes. The bash's process ID, to `shell`.
Outcome
run_probe(const std::string &setup, const std::string &run,
    const std::string &report, pid_t *shell = nullptr)
{
	JobSpec s;
	s.path = BASH_BIN;
	s.argv = {"bash", "-c",
	    "set -m\n" + setup + "\nPATH=$d:$PATH " + run + "\n" + report +
		"; rm -rf \"$d\"\n",
	    "bash", probe_words()[0]};
	s.tree = true;
	Job job = start(s);
	if (shell != nullptr)
		*shell = job.pid;
	return finish(job);
}

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, AddsItsLineUnderEachShAndAwk)
{
	const ProbeCase &c = GetParam();
	pid_t shell = -1;
	Outcome o = run_probe(skip_unless_installed(c.tool) +
		"d=$(mktemp -d); p=$1\n"
		"printf '#!/bin/sh\\nexec %s \"$@\"\\n' '" +
		c.awk +
		"' >\"$d/awk\"; chmod +x \"$d/awk\"\n"
		"echo before >\"$d/err\"",
	    c.run, "cat \"$d/err\"", &shell);
	if (o.out.rfind("skip: ", 0) == 0)
		GTEST_SKIP() << o.out.substr(6);
	EXPECT_TRUE(std::regex_match(o.out,
	    std::regex("before\npid=[1-9][0-9]* leads=yes tstp=default "
		       "view=all orphaned=no tracer=- parent=bash\\(" +
		std::to_string(shell) +
		"\\) fg=(-|yes|no) -- the job stops\n")))
	    << o.out << o.err;
	EXPECT_EQ(o.leftovers, std::vector<std::string>{});
	EXPECT_EQ(o.status, 0) << o.err;
}

const ProbeCase kProbeCases[] = {
    {"Mawk", "mawk", "mawk", "\"$p\" 1 2>>\"$d/err\""},
    {"Gawk", "gawk", "gawk", "\"$p\" 1 2>>\"$d/err\""},
    {"GawkPosix", "gawk", "gawk --posix", "\"$p\" 1 2>>\"$d/err\""},
    {"GawkPosixlyCorrect", "gawk", "gawk",
	"POSIXLY_CORRECT=1 \"$p\" 1 2>>\"$d/err\""},
    {"BusyboxAwk", "busybox", "busybox awk", "\"$p\" 1 2>>\"$d/err\""},
    {"Dash", "dash", "mawk", "dash \"$p\" 1 2>>\"$d/err\""},
    {"BusyboxSh", "busybox", "busybox awk",
	"busybox sh \"$p\" 1 2>>\"$d/err\""},
    {"ToAFile", "mawk", "mawk", "\"$p\" -o \"$d/err\" 1 2>/dev/null"},
    {"ToAFileUnderGawkPosix", "gawk", "gawk --posix",
	"\"$p\" -o \"$d/err\" 1 2>/dev/null"},
};

INSTANTIATE_TEST_SUITE_P(Probe, Probe, testing::ValuesIn(kProbeCases),
    [](const testing::TestParamInfo<ProbeCase> &p) {
	    return p.param.name;
    });

// The probe reads n as the program does, and waits it out one second at a
// time before it looks: a sleep on PATH that returns at once counts its
// calls. It ends the probe at the ninth, so that a clamped
// n is seen to go on where a wrapped one would end.
TEST(Probe, WaitsNSecondsAsTheProgramReadsIt)
{
	if (probe().empty())
		GTEST_SKIP() << "no probe to test (SUSPENDAFTER_PROBE)";
	static const struct {
		const char *args; // as sh words
		int sleeps;
	} rows[] = {
	    {"", 0},
	    {"3", 3},
	    {"\"$(printf ' \\t\\n+2x')\"", 2},
	    {"007", 7},
	    {"00000000000000000004", 4},
	    {"3.9", 3},
	    {"0x10", 0},
	    {"abc", 0},
	    {"''", 0},
	    {"-4", 0},
	    {"+-2", 0},
	    {"'- 2'", 0},
	    {"4294967297", 9},
	    {"-o \"$d/err\" 2", 2},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(std::string("probe ") + r.args);
		Outcome o =
		    run_probe("d=$(mktemp -d); p=$1\n"
			      "printf '#!/bin/sh\\necho \"$*\" >>%s/slept\\n[ "
			      "\"$(wc -l <%s/slept)\" -lt 9 ] || kill -KILL "
			      "$PPID\\n' \"$d\" \"$d\" >\"$d/sleep\"; chmod +x "
			      "\"$d/sleep\"; : >\"$d/slept\"",
			std::string("\"$p\" ") + r.args + " 2>/dev/null",
			"cat \"$d/slept\"");
		std::string want;
		for (int i = 0; i < r.sleeps; i++)
			want += "1\n";
		EXPECT_EQ(o.out, want);
		EXPECT_EQ(o.leftovers, std::vector<std::string>{});
	}
}

} // namespace

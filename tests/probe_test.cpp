// SPDX-License-Identifier: ISC
//
// suspendafter-probe, this build's, run where the program would be: it
// adds its one line, to standard error or to the file that -o names, and
// truncates nothing; it waits out n as the program reads it; it gives its
// usage, and fails rather than claim a line it could not write; and it
// runs where the static program does: in a root of busybox alone, and in
// a root that holds only the two static binaries, with no /proc or under
// one with hidepid, as process 1 of a PID namespace too. What it says
// under each starter is the Claim cases' (shell_test.cpp).

#include "cases.h"
#include "job.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

// Any of src/outcomes.def's words, as a regular expression: the last,
// that it cannot tell, followed by why.
std::string
outcome_pattern()
{
	static const char *const all[] = {
#define OUTCOME(name, text) text,
#include "outcomes.def"
#undef OUTCOME
	};
	std::string any;
	for (const char *w : all) {
		std::string escaped;
		for (const char *c = w; *c != '\0'; c++) {
			if (std::strchr("\\^$.|?*+()[]{}", *c) != nullptr)
				escaped += '\\';
			escaped += *c;
		}
		if (std::strcmp(w, outcomes::cannot_tell) == 0)
			escaped += ": [^\n]+";
		any += (any.empty() ? "" : "|") + escaped;
	}
	return "(" + any + ")";
}

// The probe's line, whatever it says: each word one of its values, and
// after "--" one of the outcomes.
const std::regex &
line_shape()
{
	static const std::string who = "([^ \n]+\\([1-9][0-9]*\\)|-|\\?)";
	static const std::regex shape(
	    "pid=[1-9][0-9]* leads=(yes|no) "
	    "tstp=(default|blocked|ignored) "
	    "view=(all|hidden|outside|other-namespace|no-proc) "
	    "orphaned=(yes|no|\\?) tracer=" +
	    who + " parent=" + who + " fg=(yes|no|-|\\?) -- " +
	    outcome_pattern() + "\n");
	return shape;
}

// What the probe's line says, in a job of the bash `shell`, where nothing
// stands between them, after what `before` was.
std::regex
said_by_its_shell(pid_t shell, const std::string &before)
{
	return std::regex(before +
	    "pid=[1-9][0-9]* leads=yes tstp=default "
	    "view=all orphaned=no tracer=- parent=bash\\(" +
	    std::to_string(shell) + "\\) fg=(-|yes|no) -- " +
	    outcomes::job_stops + "\n");
}

// A folder of the case's own, removed with all it holds when the case
// ends.
struct Scratch {
	std::string path;
	Scratch()
	{
		char dir[] = "/tmp/suspendafter-probe.XXXXXX";
		if (mkdtemp(dir) != nullptr)
			path = dir;
		else
			ADD_FAILURE() << "mkdtemp failed";
	}
	~Scratch()
	{
		std::error_code failed;
		if (!path.empty())
			std::filesystem::remove_all(path, failed);
		EXPECT_FALSE(failed) << path << ": " << failed.message();
	}
	Scratch(const Scratch &) = delete;
	Scratch &operator=(const Scratch &) = delete;
};

// The probe run directly, with `args`, as a job: under the emulator that
// probe_words() names, where there is one.
JobSpec
probe_job(const std::vector<std::string> &args)
{
	JobSpec s;
	s.argv = probe_words();
	s.path = s.argv[0];
	if (s.argv.size() == 1)
		s.argv[0] = "suspendafter-probe";
	s.argv.insert(s.argv.end(), args.begin(), args.end());
	return s;
}

// Why this build's probe cannot run where only it is, or null where it
// can: it must be static, and run without an emulator that would have to
// be there beside it.
const char *
cannot_run_alone()
{
	if (by_emulator()) {
		static const std::string why = std::string(emulated()) +
		    ", which would have to be named and so be in the root " +
		    "beside the probe";
		return why.c_str();
	}
	std::vector<uint64_t> types = segments(read_file(probe()));
	if (std::find(types.begin(), types.end(), uint64_t(PT_INTERP)) !=
	    types.end())
		return "the probe is dynamically linked: a static build's "
		       "(-DSUSPENDAFTER_STATIC=ON) runs alone";
	return nullptr;
}

// --- its line, where it goes ---------------------------------------------

// It adds its line to standard error, or to the file that -o names (and
// then writes nothing to standard error), and never truncates what is
// there; a file that is not there yet it makes.
struct LineCase {
	const char *name;
	const char *before; // what "$d/err" held first; null: no such file
	const char *run; // how the probe is run, "$@" being its words
};

void
PrintTo(const LineCase &c, std::ostream *os)
{
	*os << c.name;
}

class Line : public testing::TestWithParam<LineCase> {};

// The probe, run by `run` as a job of a bash with job control; what the
// job writes is "$d/err", then what went to standard error otherwise.
TEST_P(Line, AddsItsLineAndTruncatesNothing)
{
	SKIP_UNLESS_PROBE();
	const LineCase &c = GetParam();
	std::string setup = "set -m\nd=$(mktemp -d); : >\"$d/2\"\n";
	if (c.before != nullptr)
		setup +=
		    std::string("printf '%s' '") + c.before + "' >\"$d/err\"\n";
	JobSpec s;
	s.path = BASH_BIN;
	s.argv = {"bash", "-c",
	    setup + c.run +
		"\ncat \"$d/err\"; echo --; cat \"$d/2\"; rm -rf \"$d\"\n",
	    "bash"};
	for (const auto &w : probe_words())
		s.argv.push_back(w);
	s.tree = true;
	Job job = start(s);
	pid_t shell = job.pid;
	Outcome o = finish(job);
	std::string before = c.before != nullptr ? c.before : "";
	std::string want_end = "--\n";
	ASSERT_GE(o.out.size(), want_end.size()) << o.err;
	EXPECT_EQ(o.out.substr(o.out.size() - want_end.size()), want_end)
	    << "the probe wrote to standard error too: " << o.out;
	std::string err = o.out.substr(0, o.out.rfind(want_end));
	EXPECT_TRUE(std::regex_match(err, said_by_its_shell(shell, before)))
	    << err << o.err;
	EXPECT_EQ(o.leftovers, std::vector<std::string>{});
	EXPECT_EQ(o.status, 0) << o.err;
}

const LineCase kLineCases[] = {
    {"ToStandardError", "before\n", "\"$@\" 1 2>>\"$d/err\""},
    {"ToAFile", "before\n", "\"$@\" -o \"$d/err\" 1 2>\"$d/2\""},
    {"ToAFileWithNoNewlineAtItsEnd", "before",
	"\"$@\" -o \"$d/err\" 1 2>\"$d/2\""},
    {"ToAFileNotThereYet", nullptr, "\"$@\" -o \"$d/err\" 1 2>\"$d/2\""},
};

INSTANTIATE_TEST_SUITE_P(Probe, Line, testing::ValuesIn(kLineCases),
    [](const testing::TestParamInfo<LineCase> &p) {
	    return p.param.name;
    });

// --- n, counted in waits ----------------------------------------------

// More waits than the supervisor allows: a practically endless delay.
constexpr int kEndless = kWaitCap + 1;

struct WaitCase {
	std::vector<std::string> args; // "FILE" is a file of the case's own
	int waits;
};

void
PrintTo(const WaitCase &c, std::ostream *os)
{
	*os << "probe";
	for (const auto &a : c.args)
		*os << " " << testing::PrintToString(a);
}

// The probe reads n as the program does, and waits it out one second at a
// time before it looks: the supervisor counts its waits, and answers each
// at once. A clamped n is seen to go on, into the cap, where a wrapped
// one would end. It sends no signal, and once it has waited it writes
// its line and exits 0.
TEST(Probe, WaitsNSecondsAsTheProgramReadsIt)
{
	SKIP_UNLESS_PROBE();
	SKIP_UNLESS_SUPERVISED();
	static const WaitCase rows[] = {
	    {{}, 0},
	    {{"3"}, 3},
	    {{" \t\n+2x"}, 2},
	    {{"007"}, 7},
	    {{"00000000000000000004"}, 4},
	    {{"3.9"}, 3},
	    {{"0x10"}, 0},
	    {{"abc"}, 0},
	    {{""}, 0},
	    {{"-4"}, 0},
	    {{"+-2"}, 0},
	    {{"- 2"}, 0},
	    {{"2147483647"}, kEndless},
	    {{"4294967297"}, kEndless},
	    {{"99999999999999999999999"}, kEndless},
	    {{"-2147483649"}, 0},
	    {{"-4294967295"}, 0},
	    {{"-o", "FILE", "2"}, 2},
	    {{"-o", "FILE"}, 0},
	    {{"-o", "FILE", "4294967297"}, kEndless},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(testing::PrintToString(r));
		Scratch dir;
		ASSERT_NE(dir.path, "");
		std::string file = dir.path + "/line";
		std::vector<std::string> args = r.args;
		bool to_file = false;
		for (auto &a : args)
			if (a == "FILE") {
				a = file;
				to_file = true;
			}
		JobSpec s = probe_job(args);
		s.supervise = true;
		Job job = start(s);
		Outcome o = finish(job);
		EXPECT_EQ(o.waits, std::vector<long>(size_t(r.waits), 1000));
		EXPECT_EQ(o.kills, std::vector<Kill>{});
		EXPECT_EQ(o.out, "");
		std::string line = to_file ? read_file(file) : o.err;
		if (r.waits == kEndless) {
			EXPECT_TRUE(o.capped);
			EXPECT_EQ(line, "") << "a line before its wait ended";
		} else {
			EXPECT_TRUE(std::regex_match(line, line_shape()))
			    << line;
			EXPECT_TRUE(!to_file || o.err.empty()) << o.err;
			EXPECT_EQ(o.status, 0) << o.err;
		}
	}
}

// --- its usage, and a line it cannot write -------------------------------

// -o with no file: the usage line, exactly, exit 2, and no wait.
TEST(Probe, GivesItsUsageForAnOWithNoFile)
{
	SKIP_UNLESS_PROBE();
	JobSpec s = probe_job({"-o"});
	Job job = start(s);
	Outcome o = finish(job);
	EXPECT_EQ(o.err, "usage: suspendafter-probe [-o file] [n]\n");
	EXPECT_EQ(o.out, "");
	EXPECT_TRUE(o.exited);
	EXPECT_EQ(o.status, 2);
}

// Where its line cannot be written, it fails, and claims no line: not to
// the file, not to standard error.
struct UnwritableCase {
	const char *name;
	std::vector<std::string> args; // "DIR" is a folder of the case's own
	bool close_stderr;
};

void
PrintTo(const UnwritableCase &c, std::ostream *os)
{
	*os << c.name;
}

class Unwritable : public testing::TestWithParam<UnwritableCase> {};

TEST_P(Unwritable, FailsAndClaimsNoLine)
{
	SKIP_UNLESS_PROBE();
	const UnwritableCase &c = GetParam();
	Scratch dir;
	ASSERT_NE(dir.path, "");
	std::vector<std::string> args = c.args;
	for (auto &a : args)
		if (a.rfind("DIR", 0) == 0)
			a = dir.path + a.substr(3);
	JobSpec s = probe_job(args);
	if (c.close_stderr)
		s.close_fds = {2};
	Job job = start(s);
	Outcome o = finish(job);
	EXPECT_TRUE(o.exited);
	EXPECT_NE(o.status, 0);
	EXPECT_EQ(o.err.find(" -- "), std::string::npos) << o.err;
	EXPECT_EQ(o.out.find(" -- "), std::string::npos) << o.out;
	EXPECT_TRUE(std::filesystem::is_empty(dir.path))
	    << "it made a file in " << dir.path;
}

const UnwritableCase kUnwritableCases[] = {
    {"AFileInAFolderNotThere", {"-o", "DIR/missing/line", "0"}, false},
    {"AFolder", {"-o", "DIR", "0"}, false},
    {"AFullDevice", {"-o", "/dev/full", "0"}, false},
    {"StandardErrorClosed", {"0"}, true},
};

INSTANTIATE_TEST_SUITE_P(Probe, Unwritable, testing::ValuesIn(kUnwritableCases),
    [](const testing::TestParamInfo<UnwritableCase> &p) {
	    return p.param.name;
    });

// --- where only it is --------------------------------------------------

// The static tarball's probe, in a root that holds only it and a static
// busybox, with /proc mounted in a mount namespace of its own: started by
// its name in the program's place, as a job of bash, it sees the job's
// shell as its parent, and adds its line to standard error.
TEST(Probe, ByItsNameInARootOfBusyboxAlone)
{
	SKIP_UNLESS_PROBE();
	if (const char *why = cannot_run_alone())
		GTEST_SKIP() << why;
	if (no_chroot())
		GTEST_SKIP() << "chroot is refused here: it needs root";
	if (system("unshare -m mount -t proc proc /proc >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "a /proc of its own is refused here "
				"(unshare -m mount -t proc proc /proc)";
	std::string busybox;
	for (const char *dir : {"/bin", "/usr/bin", "/sbin", "/usr/sbin"})
		if (access((std::string(dir) + "/busybox").c_str(), X_OK) ==
		    0) {
			busybox = std::string(dir) + "/busybox";
			break;
		}
	if (busybox.empty())
		GTEST_SKIP() << "busybox is not installed "
				"(apt-get install busybox-static)";
	for (uint64_t type : segments(read_file(busybox)))
		if (type == PT_INTERP)
			GTEST_SKIP() << busybox << " is not static "
				     << "(apt-get install busybox-static)";
	Scratch dir;
	const std::string &root = dir.path;
	ASSERT_NE(root, "");
	for (const char *sub : {"/bin", "/proc", "/tmp"})
		ASSERT_EQ(mkdir((root + sub).c_str(), 0755), 0) << sub;
	ASSERT_TRUE(copy_in(busybox, root + "/bin/busybox"));
	for (const char *applet : {"sh", "mount"})
		ASSERT_EQ(
		    symlink("busybox", (root + "/bin/" + applet).c_str()), 0)
		    << applet;
	ASSERT_TRUE(copy_in(probe(), root + "/bin/suspendafter-probe"));

	const char *script =
	    "set -m; echo before >\"$1/tmp/err\"; unshare -m chroot \"$1\" "
	    "sh -c 'mount -t proc proc /proc && PATH=/bin exec "
	    "suspendafter-probe 1' 2>>\"$1/tmp/err\"; cat \"$1/tmp/err\"";
	JobSpec s;
	s.path = BASH_BIN;
	s.argv = {"bash", "-c", script, "bash", root};
	Job job = start(s);
	pid_t shell = job.pid;
	Outcome o = finish(job);
	EXPECT_TRUE(
	    std::regex_match(o.out, said_by_its_shell(shell, "before\n")))
	    << o.out << o.err;
	EXPECT_EQ(o.status, 0);
}

// In a root that holds the static program and the static probe and
// nothing else (no sh, no /dev; a /proc only where a row mounts one), run
// by `run` with "$1" the root: the probe gives its line, and what the
// program would do there. With no /proc it knows what it is itself: a
// session leader with no child leads an orphaned group, and process 1
// sends nothing. Under a /proc with hidepid, as another user, it still
// gives its line.
struct AloneCase {
	const char *name;
	const char *run;
	const char *view; // what its line says of /proc; null: whatever
	const char *outcome;
	bool pid_namespace; // the row makes one
	bool proc; // the root has /proc, where the row mounts one
	bool pid1; // the probe is process 1
};

void
PrintTo(const AloneCase &c, std::ostream *os)
{
	*os << c.name;
}

class Alone : public testing::TestWithParam<AloneCase> {};

// What mounts a /proc with hidepid in the root, before "$@" runs.
#define HIDDEN_PROC "mount -t proc -o hidepid=2 proc \"$1/proc\" && exec "

TEST_P(Alone, InARootOfTheTwoStaticBinariesItGivesItsLine)
{
	SKIP_UNLESS_PROBE();
	const AloneCase &c = GetParam();
	if (!static_program())
		GTEST_SKIP() << "the program under test is not a static build "
				"(SUSPENDAFTER_STATIC)";
	if (const char *why = cannot_run_alone())
		GTEST_SKIP() << why;
	if (no_chroot())
		GTEST_SKIP() << "chroot is refused here: it needs root";
	if (c.pid_namespace && !can_make_pid_namespace())
		GTEST_SKIP() << "a PID namespace is refused here";
	Scratch dir;
	const std::string &root = dir.path;
	ASSERT_NE(root, "");
	// Another user's too, for the rows that run it as nobody.
	ASSERT_EQ(chmod(root.c_str(), 0755), 0);
	if (c.proc) {
		ASSERT_EQ(mkdir((root + "/proc").c_str(), 0555), 0);
		std::string mount = "unshare -m mount -t proc -o hidepid=2 "
				    "proc '" +
		    root + "/proc' >/dev/null 2>&1";
		if (system(mount.c_str()) != 0)
			GTEST_SKIP() << "a /proc with hidepid of its own is "
					"refused here ("
				     << mount << ")";
	}
	ASSERT_TRUE(copy_in(program(), root + "/suspendafter"));
	ASSERT_TRUE(copy_in(probe(), root + "/suspendafter-probe"));

	JobSpec s;
	s.path = BASH_BIN;
	s.argv = {"bash", "-c", std::string("exec ") + c.run, "bash", root};
	Job job = start(s);
	Outcome o = finish(job);
	EXPECT_TRUE(std::regex_match(o.err, line_shape())) << o.err;
	EXPECT_EQ(o.out, "");
	std::string end = std::string(" -- ") + c.outcome + "\n";
	EXPECT_TRUE(o.err.size() > end.size() &&
	    o.err.compare(o.err.size() - end.size(), end.size(), end) == 0)
	    << "not \"" << c.outcome << "\": " << o.err;
	EXPECT_EQ(o.err.rfind("pid=1 ", 0) == 0, c.pid1) << o.err;
	if (c.view != nullptr) {
		EXPECT_NE(o.err.find(std::string(" view=") + c.view + " "),
		    std::string::npos)
		    << o.err;
	}
	EXPECT_TRUE(o.exited);
	EXPECT_EQ(o.status, 0);
}

const AloneCase kAloneCases[] = {
    {"SessionLeaderWithNoProc", "setsid -w chroot \"$1\" /suspendafter-probe 0",
	"no-proc", outcomes::nothing_stops, false, false, false},
    {"Pid1WithNoProc", "unshare -pf chroot \"$1\" /suspendafter-probe 0",
	"no-proc", outcomes::nothing_sent, true, false, true},
    // Its namespace's /proc, as nobody: alone there, it has nothing
    // hidden from it.
    {"Pid1UnderItsOwnProcWithHidepid",
	"unshare -mpf sh -c '" HIDDEN_PROC
	"chroot --userspec=65534:65534 \"$1\" /suspendafter-probe 0' sh "
	"\"$1\"",
	nullptr, outcomes::nothing_sent, true, true, true},
    // The /proc of the namespace outside, which hides the rest from it.
    {"Pid1UnderTheProcOutsideWithHidepid",
	"unshare -m sh -c '" HIDDEN_PROC
	"unshare -pf chroot --userspec=65534:65534 \"$1\" "
	"/suspendafter-probe 0' sh \"$1\"",
	"other-namespace", outcomes::nothing_sent, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Probe, Alone, testing::ValuesIn(kAloneCases),
    [](const testing::TestParamInfo<AloneCase> &p) {
	    return p.param.name;
    });

} // namespace

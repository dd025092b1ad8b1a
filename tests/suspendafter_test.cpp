// suspendafter run as its users run it: as a job leading its own process
// group, watched with waitpid(..., WUNTRACED), and under a real shell.

#include "delay.h"
#include "job.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

const std::string kBin = SUSPENDAFTER_BIN;
const std::string kUsage = "Usage: suspendafter <n>\n";
// Matched against the whole of stderr, so the program must write exactly this text, with no
// newline at the end.
const std::string kKillError = "kill (tstp) error";

// A test name for a parameter: its index, then its letters and digits.
std::string
case_name(size_t index, const std::string &text)
{
	// The index keeps names unique where the text does not: "+-3" and "- 3" both reduce to the
	// same characters, and become 6___3 and 7___3.
	std::string name = std::to_string(index);
	for (char c : text)
		name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
	return name;
}

std::string
dots(int n)
{
	// One dot stands for one recorded wait. n must not be negative, since the cast would turn it
	// into an enormous length.
	return std::string(size_t(n), '.');
}

// --- usage -------------------------------------------------------------

struct UsageCase {
	std::vector<std::string> argv;
	std::string err;
};

void
PrintTo(const UsageCase &c, std::ostream *os)
{
	*os << testing::PrintToString(c.argv);
}

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, PrintsTheLineAndExits2WithoutWaitingOrStopping)
{
	JobSpec s;
	s.argv = GetParam().argv;
	// Both recorders are on so that a wait or a kill() made before the argument check would show
	// in o.waits or o.kills.
	s.fake_sleep = true;
	s.record_kill = true;
	Job job = start(s);
	Outcome o = finish(job);
	EXPECT_EQ(o.err, GetParam().err);
	EXPECT_EQ(o.out, "");
	EXPECT_EQ(o.waits, "");
	EXPECT_EQ(o.kills, "");
	EXPECT_FALSE(o.stopped);
	EXPECT_TRUE(o.exited);
	EXPECT_EQ(o.status, 2);
}

// The argument counts here are 1, 3, 4, 1 and 0; a count of 2 is the accepted form and belongs to
// the Delay cases. The empty strings show that the count decides, not the content.
const UsageCase kUsageCases[] = {
    {{"suspendafter"}, kUsage},
    {{"suspendafter", "1", "2"}, kUsage},
    {{"suspendafter", "", "", ""}, kUsage},
    // The invocation name is whatever argv[0] says.
    {{"./bin/sa"}, "Usage: ./bin/sa <n>\n"},
    // No argument vector at all: no name to show, so the program's own.
    {{}, kUsage},
};

INSTANTIATE_TEST_SUITE_P(Argc, Usage, testing::ValuesIn(kUsageCases),
    [](const testing::TestParamInfo<UsageCase> &p) {
	    // {"suspendafter", "1", "2"} at index 1 becomes 1_suspendafter_1_2, and the empty vector
	    // at index 4 becomes 4_none.
	    std::string args;
	    for (const auto &a : p.param.argv)
		    args += "_" + a;
	    return case_name(p.index, args.empty() ? "_none" : args);
    });

} // namespace

// --- conversion of n, counted in waits ---------------------------------

void
expect_delay(const std::string &arg, int waits)
{
	JobSpec s;
	s.argv = {"suspendafter", arg};
	// Faked waits turn seconds into a count, so the 1000-second case can check every wait without
	// taking that long.
	s.fake_sleep = true;
	Job job = start(s);
	Outcome o = finish(job);
	EXPECT_EQ(o.waits, dots(waits));
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.out, "");
	// An endless delay is cut off by the harness's cap on waits, so the run ends with the cap's
	// status and never reaches the stop. kEndless is also the number of dots expected above.
	if (waits == kEndless) {
		EXPECT_FALSE(o.stopped);
		EXPECT_EQ(o.status, kFakeSleepCapped);
	} else {
		// Even a delay of no waits has to stop; the 0 is the exit status after finish() has
		// continued the job.
		EXPECT_TRUE(o.stopped);
		EXPECT_EQ(o.status, 0);
	}
}

// Long arguments are shown by their start and length.
void
PrintTo(const DelayCase &c, std::ostream *os)
{
	if (c.arg.size() <= 32)
		*os << testing::PrintToString(c.arg);
	else
		*os << testing::PrintToString(c.arg.substr(0, 16)) << "... ("
		    << c.arg.size() << " bytes)";
}

std::string
delay_name(const testing::TestParamInfo<DelayCase> &p)
{
	// The underscore parts the index from an argument that starts with a digit: "1000" at index 15
	// gives 15_1000, not 151000.
	return case_name(p.index, "_" + p.param.arg.substr(0, 32));
}

TEST_P(Delay, WaitsThatManySecondsOneAtATime)
{
	expect_delay(GetParam().arg, GetParam().waits);
}

namespace {

// These follow strtol() in base 10: leading white space is skipped, one sign is taken, and digits
// count up to the first other character. No digits at all gives 0, and a negative number means no
// waits.
const DelayCase kStrtolCases[] = {
    {"0", 0},
    {"-0", 0},
    {"-5", 0},
    {"", 0},
    {"abc", 0},
    {"0x10", 0}, // base 10 reads the 0 only
    {"+-3", 0}, // one sign at most
    {"- 3", 0}, // no space after the sign
    {"3", 3},
    {" \t\n3", 3},
    {"+3", 3},
    {"3abc", 3},
    {"3.9", 3},
    {"3 4", 3},
    {"007", 7},
    {"1000", 1000},
};

INSTANTIATE_TEST_SUITE_P(
    Strtol, Delay, testing::ValuesIn(kStrtolCases), delay_name);

// Past the int range the delay clamps instead of wrapping around.
const DelayCase kClampCases[] = {
    {"2147483647", kEndless},
    {"2147483648", kEndless},
    {"4294967297", kEndless},
    {"9223372036854775807", kEndless},
    {"99999999999999999999999", kEndless},
    {"-2147483648", 0},
    {"-2147483649", 0},
    {"-4294967295", 0},
    {"-99999999999999999999999", 0},
};

// 4294967297 is 2^32 + 1 and -4294967295 is -2^32 + 1, so cutting either to 32 bits would give 1.
// A single wait would therefore betray wrapping, where clamping gives an endless delay for the
// first and none for the second.
INSTANTIATE_TEST_SUITE_P(
    Clamp, Delay, testing::ValuesIn(kClampCases), delay_name);

// --- the stop -----------------------------------------------------------

TEST(Stop, WholeGroupStopsAfterNSecondsThenExits0WhenContinued)
{
	JobSpec s;
	s.argv = {"suspendafter", "1"};
	s.record_kill = true;
	Job job = start(s);
	// The bystander joins the job's group and must be in it before the one real second is over, or
	// the stop would miss it.
	Job member = start_bystander(job.pid);

	int st = 0;
	ASSERT_TRUE(wait_change(member.pid, 10, &st));
	EXPECT_TRUE(WIFSTOPPED(st) && WSTOPSIG(st) == SIGTSTP);
	Outcome o = finish(job);
	EXPECT_TRUE(o.stopped);
	// The lower bound leaves a little room for timer and clock differences; the upper one allows
	// for a slow machine.
	EXPECT_GE(o.stop_after, 0.95);
	EXPECT_LT(o.stop_after, 5.0);
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.out, "");
	EXPECT_EQ(o.kills, "-" + std::to_string(job.pid) + " 20\n")
	    << "one SIGTSTP, to the group the program leads";
	end_bystander(member);
}

TEST(Stop, HugeDelayDoesNotStopWithinSeconds)
{
	JobSpec s;
	// Wrapped to 32 bits this would be a delay of 1 second, so a stop would fall well inside the
	// 2.5 seconds watched below.
	s.argv = {"suspendafter", "4294967297"};
	Job job = start(s);
	int st = 0;
	EXPECT_FALSE(wait_change(job.pid, 2.5, &st));
	// The job is still in its real wait, so it has to be killed before finish() can collect it.
	kill(job.pid, SIGKILL);
	Outcome o = finish(job);
	EXPECT_EQ(o.signal, SIGKILL);
	EXPECT_EQ(o.err, "");
}

TEST(Stop, NotAGroupLeaderWritesTheErrorAndExits1)
{
	Job leader = start_bystander();
	JobSpec s;
	s.argv = {"suspendafter", "0"};
	// The job sits in the bystander's group, so no group bears the job's own process ID and a
	// kill() aimed at -getpid() fails.
	s.pgid = leader.pid;
	Job job = start(s);
	Outcome o = finish(job);
	EXPECT_EQ(o.err, kKillError);
	EXPECT_EQ(o.out, "");
	EXPECT_FALSE(o.stopped);
	EXPECT_EQ(o.status, 1);
	int st = 0;
	// A return of 0 means that the leader has no change of state to report; with WUNTRACED a stop
	// would have returned its process ID.
	EXPECT_EQ(waitpid(leader.pid, &st, WNOHANG | WUNTRACED), 0);
	end_bystander(leader);
}

// The send succeeds but stops nothing: SIGTSTP ignored, or the group
// orphaned (its leader's parent is in another session), where the system
// discards the stop.
TEST(Stop, IgnoredTstpMeansNoStopAndExit0AfterTheWaits)
{
	JobSpec s;
	s.argv = {"suspendafter", "3"};
	s.fake_sleep = true;
	s.ignore_tstp = true;
	Job job = start(s);
	Outcome o = finish(job);
	EXPECT_EQ(o.waits, "...");
	// The exit status cannot show this alone, since a job that stopped and was continued also
	// exits with 0.
	EXPECT_FALSE(o.stopped);
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(o.err, "");
}

TEST(Stop, OrphanedGroupMeansNoStopAndExit0)
{
	JobSpec s;
	s.argv = {"suspendafter", "2"};
	s.fake_sleep = true;
	s.new_session = true;
	Job job = start(s);
	Outcome o = finish(job);
	EXPECT_EQ(o.waits, "..");
	EXPECT_FALSE(o.stopped);
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(o.err, "");
}

// As PID 1 of a PID namespace, -getpid() is -1: a send there would reach
// every other process of the namespace.
TEST(Stop, AsPid1SendsNothingAndFails)
{
	int err[2], kills[2];
	ASSERT_EQ(pipe(err), 0);
	ASSERT_EQ(pipe(kills), 0);
	// unshare(CLONE_NEWPID) moves only children forked later, so a throwaway process calls it, and
	// its first child becomes PID 1. The test's own process stays as it was.
	pid_t outer = fork();
	if (outer == 0) {
		if (unshare(CLONE_NEWPID) != 0)
			_exit(99);
		pid_t init = fork(); // PID 1 of the new namespace
		if (init == 0) {
			// The order matters: if the first pipe was given descriptors 3 and 4, err[1] is 4, and
			// the second dup2() replaces it. Done first, that call would send stderr into the
			// kills pipe.
			dup2(err[1], 2);
			dup2(kills[1], 4);
			char *env[] = {
			    const_cast<char *>("LD_PRELOAD=" INTERPOSE_PRELOAD),
			    const_cast<char *>("RECORD_KILL_FD=4"), nullptr};
			execle(kBin.c_str(), "suspendafter", "0",
			    static_cast<char *>(nullptr), env);
			_exit(97);
		}
		// Statuses are passed up through the outer process: 99 for a refused unshare(), 97 for a
		// failed exec, 96 for an init that did not exit normally, and otherwise the program's own.
		int st = 0;
		waitpid(init, &st, 0);
		_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 96);
	}
	// While this process holds the write ends open, the pipes can never reach end of file.
	close(err[1]);
	close(kills[1]);
	int st = 0;
	ASSERT_EQ(waitpid(outer, &st, 0), outer);
	std::string sent = drain(kills[0]);
	std::string written = drain(err[0]);
	ASSERT_TRUE(WIFEXITED(st));
	if (WEXITSTATUS(st) == 99)
		GTEST_SKIP() << "unshare(CLONE_NEWPID) refused: "
				"a new PID namespace needs CAP_SYS_ADMIN";
	EXPECT_EQ(WEXITSTATUS(st), 1);
	EXPECT_EQ(written, kKillError);
	EXPECT_EQ(sent, "") << "signals were sent as PID 1";
}

// --- under a real shell ---------------------------------------------------

TEST(Shell, SetMScriptSeesTheJobStopAndFgEndsItWith0)
{
	JobSpec s;
	s.path = "/bin/bash";
	// After -c, "bash" becomes $0 and kBin becomes $1. set -m gives the job its own process group,
	// which the program must lead for its kill() to work.
	s.argv = {"bash", "-c",
	    "set -m; \"$1\" 1; echo \"stopped=$?\"; jobs; fg >/dev/null; "
	    "echo \"fg=$?\"",
	    "bash", kBin};
	Job job = start(s);
	Outcome o = finish(job);
	EXPECT_EQ(o.status, 0);
	// 148 is 128 + 20, the shell's status for a job stopped by SIGTSTP. jobs shows the command as
	// written, with $1 unexpanded.
	EXPECT_EQ(o.out,
	    "stopped=148\n[1]+  Stopped                 \"$1\" 1\nfg=0\n");
	EXPECT_NE(o.err.find("Stopped"), std::string::npos) << o.err;
}

// Reads the terminal until `want` appears; false after `timeout` seconds.
bool
read_until(int fd, const std::string &want, std::string &seen, double timeout)
{
	auto begun = std::chrono::steady_clock::now();
	// `seen` is searched before any read and keeps growing across calls, so text that arrived
	// earlier matches at once.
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

TEST(Shell, TypedAtAnInteractiveBashStopsAndFgEndsIt)
{
	std::string path =
	    "PATH=" + kBin.substr(0, kBin.rfind('/')) + ":/usr/bin:/bin";
	int tty = -1;
	pid_t pid = forkpty(&tty, nullptr, nullptr, nullptr);
	ASSERT_NE(pid, -1);
	if (pid == 0) {
		char *env[] = {const_cast<char *>(path.c_str()),
		    const_cast<char *>("TERM=dumb"),
		    const_cast<char *>("PS1=$ "), nullptr};
		execle("/bin/bash", "bash", "--norc", "--noprofile", "-i",
		    (char *)nullptr, env);
		_exit(127);
	}
	// read_until() checks its timeout only between reads, so a blocking read on a silent terminal
	// would hang it.
	fcntl(tty, F_SETFL, O_NONBLOCK);
	std::string seen;
	// A failed ASSERT in here returns from the lambda only, and the test itself goes on.
	auto type = [&](const char *line) {
		ASSERT_EQ(
		    write(tty, line, strlen(line)), ssize_t(strlen(line)));
	};
	ASSERT_TRUE(read_until(tty, "$ ", seen, 10)) << seen;
	type("suspendafter 1\n");
	auto typed = std::chrono::steady_clock::now();
	ASSERT_TRUE(read_until(tty, "Stopped", seen, 10)) << seen;
	EXPECT_GE(seconds_since(typed), 0.95);
	EXPECT_NE(seen.find("[1]+  Stopped                 suspendafter 1"),
	    std::string::npos)
	    << seen;
	type("fg\n");
	// The terminal echoes this line as fg=$?, so fg=0 can come only from the shell's output. The
	// line is typed without waiting for fg to finish and stays queued until bash reads again.
	type("echo fg=$?\n");
	EXPECT_TRUE(read_until(tty, "fg=0", seen, 10)) << seen;
	type("exit\n");
	int st = 0;
	// The shell is waited for before the terminal closes, since closing it would hang up a shell
	// still running.
	EXPECT_TRUE(wait_change(pid, 10, &st));
	close(tty);
}

} // namespace

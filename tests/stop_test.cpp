// SPDX-License-Identifier: ISC
//
// The stop and the exit status: the program run as a job leading its own
// process group, and where it cannot stop its job (inside another's group,
// with SIGTSTP ignored, in an orphaned group, as PID 1), with its standard
// descriptors closed, stopped from outside during its delay, and by the
// hundred at once.

#include "job.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Stop, WholeGroupStopsAfterNSecondsThenExits0WhenContinued)
{
	SKIP_UNLESS_SUPERVISED();
	JobSpec s;
	s.argv = {"suspendafter", "1"};
	s.supervise = true;
	s.real_waits = true;
	Job job = start(s);
	Job member = start_bystander(job.pid);

	int st = 0;
	ASSERT_TRUE(wait_change(member.pid, 10, &st));
	EXPECT_TRUE(WIFSTOPPED(st) && WSTOPSIG(st) == SIGTSTP);
	pid_t pid = job.pid;
	Outcome o = finish(job);
	EXPECT_TRUE(o.stopped);
	EXPECT_GE(o.stop_after, 1.0);
	EXPECT_LT(o.stop_after, 5.0);
	EXPECT_EQ(o.waits, std::vector<long>{1000});
	EXPECT_EQ(o.kills, (std::vector<Kill>{{-pid, SIGTSTP}}))
	    << "one SIGTSTP, to the group the program leads";
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.out, "");
	end_bystander(member);
}

TEST(Stop, HugeDelayDoesNotStopWithinSeconds)
{
	JobSpec s;
	s.argv = {"suspendafter", "4294967297"};
	Job job = start(s);
	int st = 0;
	EXPECT_FALSE(wait_change(job.pid, 2.5, &st));
	kill(job.pid, SIGKILL);
	Outcome o = finish(job);
	EXPECT_EQ(o.signal, SIGKILL);
	EXPECT_EQ(o.err, "");
}

TEST(Stop, NotAGroupLeaderWritesTheErrorAndExits1)
{
	SKIP_UNLESS_SUPERVISED();
	Job leader = start_bystander();
	JobSpec s;
	s.argv = {"suspendafter", "0"};
	s.pgid = leader.pid;
	s.supervise = true;
	Job job = start(s);
	pid_t pid = job.pid;
	Outcome o = finish(job);
	EXPECT_EQ(o.kills, (std::vector<Kill>{{-pid, SIGTSTP}}));
	EXPECT_EQ(o.err, kErrorText);
	EXPECT_EQ(o.out, "");
	EXPECT_FALSE(o.stopped);
	EXPECT_EQ(o.status, 1);
	int st = 0;
	EXPECT_EQ(waitpid(leader.pid, &st, WNOHANG | WUNTRACED), 0)
	    << "the group's leader was stopped or ended";
	end_bystander(leader);
}

// The send succeeds but stops nothing: SIGTSTP ignored, or blocked (a
// parent may leave it so across exec, and the program changes no mask:
// it stays pending until the program exits), or the group orphaned (its
// leader's parent is in another session), where the system discards the
// stop. The program exits 0 right after its waits.
struct NoStopCase {
	const char *name;
	bool ignore_tstp;
	bool block_tstp;
	bool new_session;
};

void
PrintTo(const NoStopCase &c, std::ostream *os)
{
	*os << c.name;
}

class NoStop : public testing::TestWithParam<NoStopCase> {};

TEST_P(NoStop, SendsTheStopThenExits0AfterTheWaits)
{
	SKIP_UNLESS_SUPERVISED();
	JobSpec s;
	s.argv = {"suspendafter", "3"};
	s.supervise = true;
	s.ignore_tstp = GetParam().ignore_tstp;
	s.block_tstp = GetParam().block_tstp;
	s.new_session = GetParam().new_session;
	Job job = start(s);
	pid_t pid = job.pid;
	Outcome o = finish(job);
	EXPECT_EQ(o.waits, std::vector<long>(3, 1000));
	EXPECT_EQ(o.kills, (std::vector<Kill>{{-pid, SIGTSTP}}));
	EXPECT_FALSE(o.stopped);
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(o.err, "");
}

const NoStopCase kNoStopCases[] = {
    {"TstpIgnored", true, false, false},
    {"TstpBlocked", false, true, false},
    {"OrphanedGroup", false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Sent, NoStop, testing::ValuesIn(kNoStopCases),
    [](const testing::TestParamInfo<NoStopCase> &p) {
	    return p.param.name;
    });

// As PID 1 of a PID namespace, -getpid() is -1: a send there would reach
// every other process of the namespace.
TEST(Stop, AsPid1SendsNothingAndFails)
{
	SKIP_UNLESS_SUPERVISED();
	if (!can_make_pid_namespace())
		GTEST_SKIP() << "no PID namespace can be made here: that "
				"needs root, or user namespaces open to all";
	JobSpec s;
	s.argv = {"suspendafter", "0"};
	s.pid_namespace = true;
	s.supervise = true;
	Job job = start(s);
	Outcome o = finish(job);
	EXPECT_EQ(o.kills, std::vector<Kill>{}) << "signals sent as PID 1";
	EXPECT_EQ(o.err, kErrorText);
	EXPECT_EQ(o.status, 1);
}

// --- closed standard descriptors ----------------------------------------

struct ClosedCase {
	const char *name;
	std::vector<std::string> argv;
	std::vector<int> closed;
	int status;
	bool in_other_group; // so that the send fails
	bool stops;
};

void
PrintTo(const ClosedCase &c, std::ostream *os)
{
	*os << c.name;
}

class Closed : public testing::TestWithParam<ClosedCase> {};

TEST_P(Closed, SameStatusNoCrash)
{
	const ClosedCase &c = GetParam();
	Job leader;
	JobSpec s;
	s.argv = c.argv;
	s.close_fds = c.closed;
	if (c.in_other_group) {
		leader = start_bystander();
		s.pgid = leader.pid;
	}
	Job job = start(s);
	Outcome o = finish(job);
	EXPECT_TRUE(o.exited) << "killed by signal " << o.signal;
	EXPECT_EQ(o.status, c.status);
	EXPECT_EQ(o.stopped, c.stops);
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.out, "");
	if (c.in_other_group)
		end_bystander(leader);
}

const ClosedCase kClosedCases[] = {
    {"UsageStderrClosed", {"suspendafter"}, {2}, 2, false, false},
    {"FailedSendStderrClosed", {"suspendafter", "0"}, {2}, 1, true, false},
    {"StopStdinStdoutClosed", {"suspendafter", "0"}, {0, 1}, 0, false, true},
    {"StopAllClosed", {"suspendafter", "0"}, {0, 1, 2}, 0, false, true},
};

INSTANTIATE_TEST_SUITE_P(Fds, Closed, testing::ValuesIn(kClosedCases),
    [](const testing::TestParamInfo<ClosedCase> &p) {
	    return p.param.name;
    });

// --- stopped from outside during the delay ------------------------------

// Seconds from the job's start until it is seen inside its first wait, or
// -1 if it is not within `timeout` seconds, or -2 where the system refuses
// to show what the job is doing (/proc/PID/syscall needs ptrace access to
// it). The program's own start (a sanitizer's, under load) can take a
// while; its delay begins only there.
double
first_wait_seen(const Job &job, double timeout)
{
	std::string path = "/proc/" + std::to_string(job.pid) + "/syscall";
	while (seconds_since(job.started) < timeout) {
		if (FILE *f = std::fopen(path.c_str(), "r")) {
			// A call's number, or "running"; nothing where reading
			// is refused.
			char text[32] = "";
			char *end = text;
			long nr = -1;
			if (std::fgets(text, sizeof text, f) != nullptr)
				nr = std::strtol(text, &end, 10);
			bool refused = std::ferror(f) != 0 &&
			    (errno == EACCES || errno == EPERM);
			std::fclose(f);
			if (end != text && is_wait(nr))
				return seconds_since(job.started);
			if (refused)
				return -2;
		} else if (errno == EACCES || errno == EPERM) {
			return -2;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return -1;
}

// Each wait runs to its own deadline whether or not the job is stopped on
// the way; a wait whose deadline passed while it was stopped ends as soon
// as it is continued. So time spent stopped counts toward the wait under
// way, up to what is left of it, and no further: the stop comes one second
// after the later of the first wait's deadline and the continue. Held
// stopped for less than the wait has left, the delay is as long as ever;
// for longer, it grows by the difference.
//
// The job is stopped well into its first wait, so that a wait begun anew
// after the continue costs most of a second (all of one, where the
// continue comes after the deadline), as one wait too many does: a bound
// that much above what is due catches either, and leaves a slow or busy
// machine more than half a second. A stop sent early falls below the
// lower bound, which is exact.
struct HeldCase {
	const char *name;
	int stop_ms; // after the job is first seen waiting
	int hold_ms;
};

void
PrintTo(const HeldCase &c, std::ostream *os)
{
	*os << c.name;
}

class Outside : public testing::TestWithParam<HeldCase> {};

TEST_P(Outside, StopDuringAWaitCountsTowardThatWaitAlone)
{
	const HeldCase &c = GetParam();
	JobSpec s;
	s.argv = {"suspendafter", "2"};
	Job job = start(s);
	double waiting = first_wait_seen(job, 10);
	if (waiting == -2)
		GTEST_SKIP()
		    << "/proc/" << job.pid << "/syscall is refused here: "
		    << "it needs ptrace access to the job";
	ASSERT_GE(waiting, 0) << "never seen waiting";
	std::this_thread::sleep_until(job.started +
	    std::chrono::duration<double>(waiting) +
	    std::chrono::milliseconds(c.stop_ms));
	kill(job.pid, SIGSTOP);
	int st = 0;
	ASSERT_TRUE(wait_change(job.pid, 5, &st));
	ASSERT_TRUE(WIFSTOPPED(st) && WSTOPSIG(st) == SIGSTOP);
	std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms));
	double resumed = seconds_since(job.started);
	kill(job.pid, SIGCONT);
	Outcome o = finish(job);
	// The first wait began after the start and by the time it was seen.
	double earliest = std::max(1.0, resumed) + 1.0;
	double latest = std::max(waiting + 1.0, resumed) + 1.0;
	EXPECT_TRUE(o.stopped);
	EXPECT_GE(o.stop_after, earliest);
	EXPECT_LT(o.stop_after, latest + 0.6)
	    << "seen waiting at " << waiting << ", continued at " << resumed;
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(o.err, "");
}

const HeldCase kHeldCases[] = {
    {"ContinuedWithinTheWait", 750, 100},
    {"ContinuedPastItsDeadline", 750, 1000},
};

INSTANTIATE_TEST_SUITE_P(Held, Outside, testing::ValuesIn(kHeldCases),
    [](const testing::TestParamInfo<HeldCase> &p) {
	    return p.param.name;
    });

// --- many jobs at once ----------------------------------------------------

TEST(Many, TwoHundredJobsEachStopAndExit0)
{
	std::vector<Job> jobs;
	for (int i = 0; i < 200; i++) {
		JobSpec s;
		s.argv = {"suspendafter", "1"};
		jobs.push_back(start(s));
	}
	int stopped = 0;
	int ended = 0;
	for (auto &job : jobs) {
		Outcome o = finish(job);
		stopped += o.stopped ? 1 : 0;
		ended += o.exited && o.status == 0 && o.err.empty() ? 1 : 0;
	}
	EXPECT_EQ(stopped, 200);
	EXPECT_EQ(ended, 200);
}

} // namespace

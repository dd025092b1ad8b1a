// suspendafter under conditions a careless or hostile caller makes: closed
// standard descriptors, the longest and the strangest arguments, random
// ones, a stop from outside during the delay, and hundreds of jobs at once.

#include "delay.h"
#include "job.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// --- closed standard descriptors ----------------------------------------

struct ClosedCase {
	const char *name;
	std::vector<std::string> argv;
	std::vector<int> closed;
	bool in_other_group; // so that the send fails
	int status;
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
    {"UsageStderrClosed", {"suspendafter"}, {2}, false, 2, false},
    {"FailedSendStderrClosed", {"suspendafter", "0"}, {2}, true, 1, false},
    {"StopStdinStdoutClosed", {"suspendafter", "0"}, {0, 1}, false, 0, true},
    {"StopAllClosed", {"suspendafter", "0"}, {0, 1, 2}, false, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Fds, Closed, testing::ValuesIn(kClosedCases),
    [](const testing::TestParamInfo<ClosedCase> &p) {
	    return p.param.name;
    });

// --- the longest and the strangest arguments -------------------------------

// Linux takes no single argument longer than 32 pages, its NUL included
// (MAX_ARG_STRLEN), so a megabyte of digits cannot reach the program: this
// is the longest one that can.
const size_t kLongest = 32 * 4096 - 1;

const DelayCase kLongCases[] = {
    {std::string(kLongest, '9'), kEndless},
    {"-" + std::string(kLongest - 1, '9'), 0},
    {"+" + std::string(kLongest - 1, '9'), kEndless},
    {std::string(kLongest - 1, '0') + "3", 3},
    {" " + std::string(kLongest - 2, '0') + "3", 3},
    {"3" + std::string(kLongest - 1, 'x'), 3},
    {std::string(kLongest, ' '), 0},
};

INSTANTIATE_TEST_SUITE_P(
    Long, Delay, testing::ValuesIn(kLongCases), delay_name);

// Digits and spaces count only in ASCII: the program never switches from
// the C locale.
// A hex escape swallows the digits after it, hence the concatenations.
const std::string k3 = "3";
const DelayCase kNonAsciiCases[] = {
    {"\xff", 0}, // a byte that is no character
    {"\xff" + k3, 0}, // before the digit
    {"3\xff\xfe", 3}, // after it
    {"\xc2\xa0" + k3, 0}, // no-break space
    {"\xd9\xa3", 0}, // arabic-indic digit three
    {"\xef\xbc\x93", 0}, // fullwidth digit three
    {"3\xe2\x80\x8b" + k3, 3}, // zero width space
    {"\x80\x80\x80", 0}, // stray continuation bytes
    {"\x1b[31m3", 0}, // an escape sequence
};

INSTANTIATE_TEST_SUITE_P(
    NonAscii, Delay, testing::ValuesIn(kNonAsciiCases), delay_name);

// --- random arguments, against the rule ---------------------------------

// The rule, written apart from the C library: skip C-locale white space,
// take one optional sign, read decimal digits, clamp to the int range.
int
expected_waits(const std::string &arg)
{
	size_t i = 0;
	while (i < arg.size() && std::strchr(" \t\n\v\f\r", arg[i]) != nullptr)
		i++;
	bool negative = false;
	if (i < arg.size() && (arg[i] == '+' || arg[i] == '-'))
		negative = arg[i++] == '-';
	long long v = 0;
	for (; i < arg.size() && arg[i] >= '0' && arg[i] <= '9'; i++)
		v = std::min(v * 10 + (arg[i] - '0'), 1LL << 40);
	if (negative || v == 0)
		return 0;
	return v > kFakeSleepCap ? kEndless : int(v);
}

std::string
random_argument(std::mt19937 &rng)
{
	auto pick = [&](const char *set) {
		return set[std::uniform_int_distribution<size_t>(
		    0, std::strlen(set) - 1)(rng)];
	};
	auto count = [&](int most) {
		return std::uniform_int_distribution<int>(0, most)(rng);
	};
	std::string s;
	for (int k = count(2); k > 0; k--)
		s += pick(" \t\n\v\f\r");
	for (int k = count(3) / 2; k > 0; k--)
		s += pick("+-");
	// Mostly a few digits, so that most cases stop within the cap; now
	// and then far past the 64-bit range.
	for (int k = count(9) == 0 ? 20 + count(20) : count(3); k > 0; k--)
		s += pick("0123456789");
	for (int k = count(4); k > 0; k--)
		s += pick("0123456789 .+-eExXabcz\t");
	return s;
}

TEST(Random, ArgumentsFollowTheClampedBase10Rule)
{
	std::mt19937 rng(20261216);
	for (int i = 0; i < 300; i++) {
		std::string arg = random_argument(rng);
		SCOPED_TRACE(testing::PrintToString(arg));
		expect_delay(arg, expected_waits(arg));
		if (HasFailure())
			break;
	}
}

// --- stopped from outside during the delay ------------------------------

TEST(Outside, StopAndContinueDuringTheDelayDoesNotLengthenIt)
{
	JobSpec s;
	s.argv = {"suspendafter", "2"};
	Job job = start(s);
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	kill(job.pid, SIGSTOP);
	int st = 0;
	ASSERT_TRUE(wait_change(job.pid, 5, &st));
	ASSERT_TRUE(WIFSTOPPED(st) && WSTOPSIG(st) == SIGSTOP);
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	kill(job.pid, SIGCONT);
	Outcome o = finish(job);
	EXPECT_TRUE(o.stopped);
	// Half a second stopped, inside the delay rather than added to it.
	EXPECT_GE(o.stop_after, 1.95);
	EXPECT_LT(o.stop_after, 2.4);
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(o.err, "");
}

// --- many jobs at once ----------------------------------------------------

TEST(Many, TwoHundredJobsEachStopAndExit0)
{
	std::vector<Job> jobs;
	for (int i = 0; i < 200; i++) {
		JobSpec s;
		s.argv = {"suspendafter", "1"};
		jobs.push_back(start(s));
	}
	int stopped = 0, ended = 0;
	for (auto &job : jobs) {
		Outcome o = finish(job);
		stopped += o.stopped;
		ended += o.exited && o.status == 0 && o.err.empty();
	}
	EXPECT_EQ(stopped, 200);
	EXPECT_EQ(ended, 200);
}

} // namespace

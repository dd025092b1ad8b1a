// SPDX-License-Identifier: ISC
//
// What the command line makes the program do: the usage line for a wrong
// argument count, and otherwise how many one-second waits n comes to. The
// waits are counted by the supervisor, which answers each at once.

#include "job.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A test name for a parameter: its index, then its letters and digits.
std::string
case_name(size_t index, const std::string &text)
{
	std::string name = std::to_string(index);
	for (char c : text)
		name +=
		    std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
	return name;
}

// An argument as test output shows it: quoted, each byte that is not a
// letter, a digit or one of " +-./_" as \xHH. So a case prints the same in
// every build, and brackets and semicolons, which CTest's older readers of
// the test list trip over, never appear.
std::string
shown(const std::string &arg)
{
	static const char hex[] = "0123456789abcdef";
	std::string s = "\"";
	for (char c : arg) {
		auto b = static_cast<unsigned char>(c);
		if (std::isalnum(b) != 0 ||
		    std::strchr(" +-./_", c) != nullptr) {
			s += c;
		} else {
			s += "\\x";
			s += hex[b >> 4];
			s += hex[b & 15];
		}
	}
	return s + "\"";
}

// --- usage -------------------------------------------------------------

struct UsageCase {
	std::vector<std::string> argv;
	std::string err;
};

void
PrintTo(const UsageCase &c, std::ostream *os)
{
	if (c.argv.empty())
		*os << "no argument vector";
	for (size_t i = 0; i < c.argv.size(); i++)
		*os << (i > 0 ? " " : "") << shown(c.argv[i]);
}

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, PrintsTheLineAndExits2WithoutWaitingOrStopping)
{
	SKIP_UNLESS_SUPERVISED();
	if (GetParam().argv.empty() && emulated() != nullptr)
		GTEST_SKIP() << emulated() << ", and an emulator always "
			     << "gives it an argument vector";
	JobSpec s;
	s.argv = GetParam().argv;
	s.supervise = true;
	Job job = start(s);
	Outcome o = finish(job);
	EXPECT_EQ(o.err, GetParam().err);
	EXPECT_EQ(o.out, "");
	EXPECT_EQ(o.waits, std::vector<long>{});
	EXPECT_EQ(o.kills, std::vector<Kill>{});
	EXPECT_FALSE(o.stopped);
	EXPECT_TRUE(o.exited);
	EXPECT_EQ(o.status, 2);
}

const std::string kUsage = "Usage: suspendafter <n>\n";

const UsageCase kUsageCases[] = {
    {{"suspendafter"}, kUsage},
    {{"suspendafter", "1", "2"}, kUsage},
    {{"suspendafter", "", "", ""}, kUsage},
    // The invocation name is whatever argv[0] says.
    {{"./bin/sa"}, "Usage: ./bin/sa <n>\n"},
    {{"./bin/sa", "1", "2"}, "Usage: ./bin/sa <n>\n"},
    // An empty name: there is none to show, so the program's own.
    {{""}, kUsage},
    // No argument vector at all. Linux 5.18 and later pass such a
    // program {""} instead, the row above; older kernels pass argc 0.
    {{}, kUsage},
};

INSTANTIATE_TEST_SUITE_P(Argc, Usage, testing::ValuesIn(kUsageCases),
    [](const testing::TestParamInfo<UsageCase> &p) {
	    std::string args;
	    for (const auto &a : p.param.argv)
		    args += "_" + a;
	    return case_name(p.index, p.param.argv.empty() ? "_none" : args);
    });

// --- n, counted in waits ----------------------------------------------

// More waits than the supervisor allows: a practically endless delay.
constexpr int kEndless = kWaitCap + 1;

struct DelayCase {
	std::string arg;
	int waits;
};

// Long arguments are shown by their start and length.
void
PrintTo(const DelayCase &c, std::ostream *os)
{
	if (c.arg.size() <= 32)
		*os << shown(c.arg);
	else
		*os << shown(c.arg.substr(0, 16)) << "... (" << c.arg.size()
		    << " bytes)";
}

// Runs the program with `arg` and checks that it made `waits` waits of one
// second each, then sent one SIGTSTP to its own group, stopped, and once
// continued exited 0 in silence; or, for kEndless, ran into the cap.
void
expect_delay(const std::string &arg, int waits)
{
	JobSpec s;
	s.argv = {"suspendafter", arg};
	s.supervise = true;
	Job job = start(s);
	pid_t pid = job.pid;
	Outcome o = finish(job);
	EXPECT_EQ(o.waits, std::vector<long>(size_t(waits), 1000));
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.out, "");
	if (waits == kEndless) {
		EXPECT_TRUE(o.capped);
		EXPECT_EQ(o.kills, std::vector<Kill>{});
	} else {
		EXPECT_EQ(o.kills, (std::vector<Kill>{{-pid, SIGTSTP}}));
		EXPECT_TRUE(o.stopped);
		EXPECT_EQ(o.status, 0);
	}
}

class Delay : public testing::TestWithParam<DelayCase> {};

TEST_P(Delay, WaitsThatManySecondsOneAtATime)
{
	SKIP_UNLESS_SUPERVISED();
	expect_delay(GetParam().arg, GetParam().waits);
}

std::string
delay_name(const testing::TestParamInfo<DelayCase> &p)
{
	return case_name(p.index, "_" + p.param.arg.substr(0, 32));
}

const DelayCase kStrtolCases[] = {
    {"0", 0},
    {"-0", 0},
    {"-5", 0},
    {"", 0},
    {"abc", 0},
    {"0x10", 0}, // base 10 reads the 0 only
    {"+-3", 0}, // one sign at most
    {"- 3", 0}, // no space after the sign
    {"1", 1},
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

INSTANTIATE_TEST_SUITE_P(
    Clamp, Delay, testing::ValuesIn(kClampCases), delay_name);

// Linux takes no single argument longer than 32 pages, its NUL included
// (MAX_ARG_STRLEN), so a megabyte of digits cannot reach the program: this
// is the longest one that can.
const size_t kLongest = (32 * 4096) - 1;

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
		v = std::min((v * 10) + (arg[i] - '0'), 1LL << 40);
	if (negative || v == 0)
		return 0;
	return v > kWaitCap ? kEndless : int(v);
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

// 300 seeded cases, dealt round-robin to shards that CTest runs side by
// side: every shard draws the whole sequence and runs its own share.
constexpr int kRandomCases = 300;
constexpr int kRandomShards = 10;

class Random : public testing::TestWithParam<int> {};

TEST_P(Random, ArgumentsFollowTheClampedBase10Rule)
{
	SKIP_UNLESS_SUPERVISED();
	// The same seed each run, so that a failure comes back.
	std::mt19937 rng(20261216); // NOLINT(cert-msc32-c,cert-msc51-cpp)
	for (int i = 0; i < kRandomCases; i++) {
		std::string arg = random_argument(rng);
		if (i % kRandomShards != GetParam())
			continue;
		SCOPED_TRACE(testing::PrintToString(arg));
		expect_delay(arg, expected_waits(arg));
		if (HasFailure())
			break;
	}
}

INSTANTIATE_TEST_SUITE_P(Shard, Random, testing::Range(0, kRandomShards));

} // namespace

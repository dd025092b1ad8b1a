// SPDX-License-Identifier: ISC
//
// suspendafter-probe, run where the program would be: under each sh and
// awk that a system may have, counting its waits, and by its name in a
// root that holds only busybox. What it says under each starter is the
// Claim cases' (shell_test.cpp).

#include "cases.h"
#include "job.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

// What the probe's line says, in a job of the bash `shell`, where nothing
// stands between them.
std::regex
said_by_its_shell(pid_t shell)
{
	return std::regex("before\npid=[1-9][0-9]* leads=yes tstp=default "
			  "view=all orphaned=no tracer=- parent=bash\\(" +
	    std::to_string(shell) + "\\) fg=(-|yes|no) -- " +
	    outcomes::job_stops + "\n");
}

// The probe runs wherever the program does: under each sh and awk that a
// system may have, busybox's too, whose awk may have no exponent. It
// adds its line to standard error, or to the file that -o names, and
// never truncates it.
struct ProbeCase {
	const char *name;
	const char *tool; // skipped, and named, where it is not installed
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
	SKIP_UNLESS_PROBE();
	const ProbeCase &c = GetParam();
	pid_t shell = -1;
	Outcome o = run_probe(std::string("command -v ") + c.tool +
		" >/dev/null || { echo 'skip: " + c.tool +
		" is not installed'; exit; }\n"
		"d=$(mktemp -d); p=$1\n"
		"printf '#!/bin/sh\\nexec %s \"$@\"\\n' '" +
		c.awk +
		"' >\"$d/awk\"; chmod +x \"$d/awk\"\n"
		"echo before >\"$d/err\"",
	    c.run, "cat \"$d/err\"", &shell);
	if (o.out.rfind("skip: ", 0) == 0)
		GTEST_SKIP() << o.out.substr(6);
	EXPECT_TRUE(std::regex_match(o.out, said_by_its_shell(shell)))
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
	SKIP_UNLESS_PROBE();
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

// The static tarball's probe, in a root that holds only it and a static
// busybox (the probe's case, whatever the build of the program), with
// /proc mounted in a mount namespace of its own: started by its name in
// the program's place, as a job of bash, it sees the job's shell as its
// parent, and adds its line to standard error.
TEST(Probe, ByItsNameInARootOfBusyboxAlone)
{
	SKIP_UNLESS_PROBE();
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
	char dir[] = "/tmp/suspendafter-busybox.XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string root = dir;
	for (const char *sub : {"/bin", "/proc", "/tmp"})
		ASSERT_EQ(mkdir((root + sub).c_str(), 0755), 0) << sub;
	ASSERT_TRUE(copy_in(busybox, root + "/bin/busybox"));
	for (const char *applet : {"sh", "awk", "mount", "sleep", "tr"})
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
	EXPECT_TRUE(std::regex_match(o.out, said_by_its_shell(shell)))
	    << o.out << o.err;
	EXPECT_EQ(o.status, 0);
	std::error_code failed;
	std::filesystem::remove_all(root, failed);
	EXPECT_FALSE(failed) << root << ": " << failed.message();
}

} // namespace

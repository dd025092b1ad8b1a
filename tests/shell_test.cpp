// SPDX-License-Identifier: ISC
//
// Under a real shell: a script with job control turned on, and a line typed
// at an interactive bash in a pseudo-terminal.

#include "job.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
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
	EXPECT_TRUE(std::regex_match(
	    o.out, std::regex("stopped=148\n[1-9][0-9]*\nrunning:\nfg=0\n")))
	    << o.out;
}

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

TEST(Shell, TypedAtAnInteractiveBashStopsAndFgEndsIt)
{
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
	ASSERT_TRUE(read_until(tty, "$ ", seen, 10)) << seen;
	// Taken before the line goes in: once it has, the program may start
	// before this thread runs again.
	auto typed = std::chrono::steady_clock::now();
	// The lines after the first wait in the terminal until bash reads
	// again, which it does once the job has stopped.
	std::string line;
	for (const auto &w : program_words())
		line += "'" + w + "' ";
	ASSERT_TRUE(type(tty, line + "1\necho \"st=$?\"\n"));
	ASSERT_TRUE(read_until(tty, "st=148", seen, 10)) << seen;
	EXPECT_GE(seconds_since(typed), 1.0);
	ASSERT_TRUE(type(tty, "fg >/dev/null\necho \"fg=$?\"\n"));
	EXPECT_TRUE(read_until(tty, "fg=0", seen, 10)) << seen;
	ASSERT_TRUE(type(tty, "exit\n"));
	int st = 0;
	ASSERT_TRUE(wait_change(pid, 10, &st));
	if (!WIFSTOPPED(st))
		hangup.pid = -1; // reaped: its pid may be another's by now
	EXPECT_TRUE(WIFEXITED(st)) << "bash did not exit";
}

} // namespace

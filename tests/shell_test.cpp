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
#include <string>
#include <thread>

namespace {

const std::string kBin = SUSPENDAFTER_BIN;

TEST(Shell, SetMScriptSeesTheJobStopAndFgEndsItWith0)
{
	JobSpec s;
	s.path = "/bin/bash";
	s.argv = {"bash", "-c",
	    "set -m; \"$1\" 1; echo \"stopped=$?\"; jobs; fg >/dev/null; "
	    "echo \"fg=$?\"",
	    "bash", kBin};
	Job job = start(s);
	Outcome o = finish(job);
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(o.out,
	    "stopped=148\n[1]+  Stopped                 \"$1\" 1\nfg=0\n");
	// bash reports the stop on its standard error, even without a
	// terminal.
	EXPECT_EQ(o.err, "\n[1]+  Stopped                 \"$1\" 1\n");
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
	ASSERT_TRUE(type(tty, "suspendafter 1\n"));
	ASSERT_TRUE(read_until(tty, "Stopped", seen, 10)) << seen;
	EXPECT_GE(seconds_since(typed), 1.0);
	EXPECT_NE(seen.find("[1]+  Stopped                 suspendafter 1"),
	    std::string::npos)
	    << seen;
	ASSERT_TRUE(type(tty, "fg\n"));
	ASSERT_TRUE(type(tty, "echo fg=$?\n"));
	EXPECT_TRUE(read_until(tty, "fg=0", seen, 10)) << seen;
	ASSERT_TRUE(type(tty, "exit\n"));
	int st = 0;
	ASSERT_TRUE(wait_change(pid, 10, &st));
	if (!WIFSTOPPED(st))
		hangup.pid = -1; // reaped: its pid may be another's by now
	EXPECT_TRUE(WIFEXITED(st)) << "bash did not exit";
}

} // namespace

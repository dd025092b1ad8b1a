// SPDX-License-Identifier: ISC
//
// The job runner (job.h). It uses supervisor.h, to supervise a job, and
// told.h.

#include "job.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

bool
send_fd(int sock, int fd)
{
	char byte = 0;
	iovec iov = {&byte, 1};
	alignas(cmsghdr) char space[CMSG_SPACE(sizeof fd)] = {};
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = space;
	msg.msg_controllen = sizeof space;
	cmsghdr *c = CMSG_FIRSTHDR(&msg);
	c->cmsg_level = SOL_SOCKET;
	c->cmsg_type = SCM_RIGHTS;
	c->cmsg_len = CMSG_LEN(sizeof fd);
	std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
	return sendmsg(sock, &msg, 0) == 1;
}

int
recv_fd(int sock)
{
	char byte;
	iovec iov = {&byte, 1};
	alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = space;
	msg.msg_controllen = sizeof space;
	if (recvmsg(sock, &msg, MSG_CMSG_CLOEXEC) != 1)
		return -1;
	cmsghdr *c = CMSG_FIRSTHDR(&msg);
	if (c == nullptr || c->cmsg_type != SCM_RIGHTS)
		return -1;
	int fd;
	std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
	return fd;
}

// A new PID namespace for the next child: as root, or, for anyone, inside a
// new user namespace where the kernel allows those.
bool
unshare_pid()
{
	return unshare(CLONE_NEWPID) == 0 ||
	    unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0;
}

void
close_fd(int &fd)
{
	if (fd != -1)
		close(fd);
	fd = -1;
}

// In the child, between fork and exec: only system calls from here on.
[[noreturn]] void
become(const JobSpec &spec, const std::string &path, char *const argv[],
    int out, int err, int sock)
{
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	if (spec.new_session)
		setsid();
	else
		setpgid(0, spec.pgid);
	signal(SIGTSTP, spec.ignore_tstp ? SIG_IGN : SIG_DFL);
	sigset_t mask;
	sigemptyset(&mask);
	if (spec.block_tstp)
		sigaddset(&mask, SIGTSTP);
	sigprocmask(SIG_SETMASK, &mask, nullptr);
	if (spec.pid_namespace) {
		// The next child is PID 1 of the new namespace; this one stays
		// behind to pass on how it ended.
		if (!unshare_pid())
			_exit(127);
		pid_t init = fork();
		if (init == -1)
			_exit(127);
		if (init > 0) {
			int st = 0;
			waitpid(init, &st, 0);
			_exit(WIFEXITED(st) ? WEXITSTATUS(st) :
					      128 + WTERMSIG(st));
		}
		prctl(PR_SET_PDEATHSIG, SIGKILL);
	}
	dup2(out, 1);
	dup2(err, 2);
	for (int fd : spec.close_fds)
		close(fd);
	if (spec.supervise) {
		int listener = install_filter();
		if (listener == -1 || !send_fd(sock, listener))
			_exit(127);
		close(listener);
	}
	execve(path.c_str(), argv, environ);
	_exit(127);
}

// Reads what a pipe has now; at its end, closes it.
void
read_some(int &fd, std::string &into)
{
	char buf[4096];
	ssize_t n = read(fd, buf, sizeof buf);
	if (n > 0)
		into.append(buf, size_t(n));
	else if (n == 0 || (errno != EINTR && errno != EAGAIN))
		close_fd(fd);
}

// What the job's pipes have within `ms` milliseconds, read into `o`.
void
read_pipes(Job &job, Outcome &o, int ms)
{
	pollfd fds[] = {{job.out, POLLIN, 0}, {job.err, POLLIN, 0}};
	poll(fds, 2, ms);
	if (fds[0].revents != 0)
		read_some(job.out, o.out);
	if (fds[1].revents != 0)
		read_some(job.err, o.err);
}

// This process's children, without reaping any: those that have ended
// too, where `ended` says so.
std::vector<pid_t>
children(bool ended)
{
	std::vector<pid_t> kids;
	DIR *d = opendir("/proc");
	if (d == nullptr)
		return kids;
	while (const dirent *e = readdir(d)) {
		pid_t pid = pid_t(std::strtol(e->d_name, nullptr, 10));
		pid_t ppid = 0;
		char st = pid > 0 ? proc_state(pid, &ppid) : '\0';
		if (st != 0 && (ended || st != 'Z') && ppid == getpid())
			kids.push_back(pid);
	}
	closedir(d);
	return kids;
}

// This process's children that are still running, after reaping those
// that have ended.
std::vector<pid_t>
running_children()
{
	while (waitpid(-1, nullptr, WNOHANG) > 0) {
	}
	return children(false);
}

// How long what a tree leaves behind may take to end once killed: a
// bound on waiting, wide enough for a loaded machine.
constexpr double kSweepSeconds = 10;

// What a tree left behind, which came to this process as its subreaper:
// given a moment to end by itself, then killed and named, together with
// whatever it leaves in turn.
//
// It takes every child of this process for the tree's, and reaps with
// waitpid(-1), as running_children() does; and the subreaper flag, once
// set, stays set. start() makes that so: a tree job starts only where
// this process has no other child, and no job starts beside a tree job.
std::vector<std::string>
sweep()
{
	std::vector<std::string> left;
	auto begun = std::chrono::steady_clock::now();
	for (;;) {
		std::vector<pid_t> kids = running_children();
		// One that ended between the reaping and the listing is
		// reaped on the next round, not left for start() to find.
		if (kids.empty() && children(true).empty())
			return left;
		if (kids.empty())
			continue;
		if (seconds_since(begun) < 2) {
			std::this_thread::sleep_for(
			    std::chrono::milliseconds(10));
			continue;
		}
		if (seconds_since(begun) > 2 + kSweepSeconds) {
			ADD_FAILURE() << kids.size() << " processes that the "
				      << "tree left did not end when killed";
			return left;
		}
		for (pid_t k : kids) {
			std::ifstream f("/proc/" + std::to_string(k) + "/comm");
			std::string name;
			std::getline(f, name);
			left.push_back(name);
			kill(k, SIGKILL);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
}

// How many tree jobs this process runs: none, or one and nothing beside.
std::atomic<int> trees{0};

// The emulator's words that run the program as `name`.
std::vector<std::string>
emulator_words(const std::string &name)
{
	return {emulator(), "-0", name, program()};
}

} // namespace

Job::Job(Job &&other) noexcept
{
	*this = std::move(other);
}

Job &
Job::operator=(Job &&other) noexcept
{
	std::swap(pid, other.pid);
	std::swap(pgid, other.pgid);
	std::swap(out, other.out);
	std::swap(err, other.err);
	std::swap(started, other.started);
	std::swap(supervisor, other.supervisor);
	std::swap(serving, other.serving);
	std::swap(tree, other.tree);
	return *this;
}

Job::~Job()
{
	if (pid != -1) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		if (tree) {
			sweep();
			trees--;
		}
	}
	if (serving.joinable())
		serving.join();
	close_fd(out);
	close_fd(err);
}

Job
start(const JobSpec &spec)
{
	// Everything the child needs is built before the fork.
	std::string path = spec.path;
	std::vector<std::string> args = spec.argv;
	if (path == program() && by_emulator()) {
		if (args.empty()) {
			ADD_FAILURE() << "an emulator cannot be given no "
					 "argument vector";
			return Job();
		}
		std::vector<std::string> words = emulator_words(args[0]);
		args.erase(args.begin());
		args.insert(args.begin(), words.begin(), words.end());
		path = args[0];
	}
	std::vector<char *> argv;
	argv.reserve(args.size() + 1);
	std::transform(args.begin(), args.end(), std::back_inserter(argv),
	    [](const std::string &a) {
		    return const_cast<char *>(a.c_str());
	    });
	argv.push_back(nullptr);

	// What sweep() relies on, checked where it starts to rely on it.
	if (trees > 0) {
		ADD_FAILURE() << "a job started beside a tree job, whose sweep "
				 "would take it for the tree's";
		return Job();
	}
	if (spec.tree && !children(true).empty()) {
		ADD_FAILURE() << "a tree job started beside another child of "
				 "this process, which its sweep would take "
				 "for the tree's";
		return Job();
	}
	Job job;
	job.tree = spec.tree;
	// What the tree leaves behind comes here, not to init, to be swept;
	// the flag is never cleared (see sweep()).
	if (spec.tree)
		prctl(PR_SET_CHILD_SUBREAPER, 1);
	int out[2];
	int err[2];
	int sock[2] = {-1, -1};
	if (pipe2(out, O_CLOEXEC) != 0) {
		ADD_FAILURE() << "pipe2: " << std::strerror(errno);
		return job;
	}
	if (pipe2(err, O_CLOEXEC) != 0) {
		ADD_FAILURE() << "pipe2: " << std::strerror(errno);
		close(out[0]);
		close(out[1]);
		return job;
	}
	job.out = out[0];
	job.err = err[0];
	if (spec.supervise &&
	    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) {
		ADD_FAILURE() << "socketpair: " << std::strerror(errno);
		close(out[1]);
		close(err[1]);
		return job;
	}

	job.started = std::chrono::steady_clock::now();
	job.pid = fork();
	if (job.pid == 0)
		become(spec, path, argv.data(), out[1], err[1], sock[1]);
	close(out[1]);
	close(err[1]);
	if (job.pid == -1) {
		ADD_FAILURE() << "fork: " << std::strerror(errno);
		close(sock[0]);
		close(sock[1]);
		return job;
	}
	if (job.tree)
		trees++;
	// Like a shell, set the group from both sides, so that it is in place
	// whichever of the two runs first. Late calls fail harmlessly.
	if (!spec.new_session)
		setpgid(job.pid, spec.pgid);
	job.pgid = spec.pgid == 0 || spec.new_session ? job.pid : spec.pgid;
	if (spec.supervise) {
		close(sock[1]);
		auto sv = std::make_shared<Supervisor>();
		sv->listener = recv_fd(sock[0]);
		sv->real_waits = spec.real_waits;
		sv->tree = spec.tree;
		close(sock[0]);
		if (sv->listener == -1)
			ADD_FAILURE() << "no seccomp listener from the child";
		else
			job.serving = std::thread(serve_all, sv.get());
		job.supervisor = sv;
	}
	return job;
}

Outcome
finish(Job &job, double timeout)
{
	Outcome o;
	if (job.pid == -1)
		return o;
	auto begun = std::chrono::steady_clock::now();
	auto stopped_since = begun;
	bool stopped_now = false;
	int st = 0;
	Supervisor *sv = job.supervisor.get();
	for (;;) {
		read_pipes(job, o, 2);
		// A tree's program, stopped by the rule (told.h) and left so,
		// is continued.
		pid_t prog =
		    job.tree && sv != nullptr ? sv->program.load() : -1;
		bool was_stopped = stopped_now;
		stopped_now = prog != -1 && is_stopped(prog);
		if (stopped_now && !was_stopped)
			stopped_since = std::chrono::steady_clock::now();
		if (stopped_now &&
		    seconds_since(stopped_since) > kStrandedAfter) {
			o.stranded = true;
			continued(*sv, prog);
			kill(prog, SIGCONT);
			stopped_now = false;
		}

		pid_t r = waitpid(job.pid, &st, WNOHANG | WUNTRACED);
		if (r == job.pid && !WIFSTOPPED(st))
			break;
		if (r == job.pid) {
			// The program's stop, as the rule confirms; not the
			// SIGSTOP of a sanitizer's exit-time ptrace attach.
			if (!o.stopped && WSTOPSIG(st) == SIGTSTP &&
			    is_stopped(job.pid)) {
				o.stopped = true;
				o.stop_after = seconds_since(job.started);
			}
			// Like a shell: the group, once. A second SIGCONT
			// could land after the program has gone on, and
			// cancel a stop that is not ours (a sanitizer's
			// exit-time ptrace attach, for one).
			if (sv != nullptr)
				continued(*sv, -job.pgid);
			kill(-job.pgid, SIGCONT);
		}
		// Whatever the job does, stopping again and again included.
		if (r == -1 || seconds_since(begun) > timeout) {
			ADD_FAILURE() << "job " << job.pid << " hung; killed";
			kill(job.pid, SIGKILL);
			waitpid(job.pid, &st, 0);
			break;
		}
	}
	job.pid = -1;
	if (job.tree) {
		o.leftovers = sweep();
		trees--;
	}
	o.exited = WIFEXITED(st);
	if (o.exited)
		o.status = WEXITSTATUS(st);
	else if (WIFSIGNALED(st))
		o.signal = WTERMSIG(st);
	// What is left in the pipes, until whatever still holds their write
	// ends (nothing, once the job and its leftovers have gone) lets go.
	auto drained = std::chrono::steady_clock::now();
	while (job.out != -1 || job.err != -1) {
		if (seconds_since(drained) > kSweepSeconds) {
			ADD_FAILURE() << "the job's output never ended";
			close_fd(job.out);
			close_fd(job.err);
			break;
		}
		read_pipes(job, o, 100);
	}
	if (job.serving.joinable())
		job.serving.join();
	if (sv != nullptr) {
		o.waits = sv->waits;
		o.kills = sv->kills;
		o.capped = sv->capped;
		o.program = sv->program;
		o.program_exit = sv->program_exit;
		o.program_stopped = sv->program_stopped;
	}
	return o;
}

bool
wait_change(pid_t pid, double timeout, int *status)
{
	auto begun = std::chrono::steady_clock::now();
	for (;;) {
		pid_t r = waitpid(pid, status, WUNTRACED | WNOHANG);
		if (r == pid)
			return true;
		if (r == -1 || seconds_since(begun) > timeout)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
}

Job
start_bystander(pid_t pgid)
{
	JobSpec s;
	s.path = SLEEP_BIN;
	s.argv = {"sleep", "30"};
	s.pgid = pgid;
	return start(s);
}

void
end_bystander(Job &job)
{
	kill(job.pid, SIGKILL);
	finish(job);
}

std::vector<std::string>
program_words()
{
	if (by_emulator())
		return emulator_words("suspendafter");
	return {program()};
}

bool
can_make_pid_namespace()
{
	pid_t pid = fork();
	if (pid == 0)
		_exit(unshare_pid() ? 0 : 1);
	int st = 0;
	return pid != -1 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) &&
	    WEXITSTATUS(st) == 0;
}

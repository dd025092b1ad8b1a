#include "job.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

extern char **environ;

namespace {

void
open_pipe(int fds[2])
{
	if (pipe2(fds, O_CLOEXEC) != 0)
		std::abort();
}

} // namespace

Job
start(const JobSpec &spec)
{
	std::vector<std::string> env;
	for (char **e = environ; *e != nullptr; e++)
		env.emplace_back(*e);
	if (spec.fake_sleep || spec.record_kill)
		env.push_back("LD_PRELOAD=" INTERPOSE_PRELOAD);
	if (spec.fake_sleep) {
		env.push_back("FAKE_SLEEP_FD=3");
		env.push_back(
		    "FAKE_SLEEP_CAP=" + std::to_string(kFakeSleepCap));
	}
	if (spec.record_kill)
		env.push_back("RECORD_KILL_FD=4");

	// Everything the child needs is built before the fork: after it, the
	// child only makes system calls.
	std::vector<char *> argv, envp;
	for (const auto &a : spec.argv)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	for (const auto &e : env)
		envp.push_back(const_cast<char *>(e.c_str()));
	envp.push_back(nullptr);

	int out[2], err[2], waits[2], kills[2];
	open_pipe(out);
	open_pipe(err);
	open_pipe(waits);
	open_pipe(kills);

	Job job;
	job.started = std::chrono::steady_clock::now();
	job.pid = fork();
	if (job.pid == 0) {
		if (spec.new_session)
			setsid();
		else
			setpgid(0, spec.pgid);
		signal(SIGTSTP, spec.ignore_tstp ? SIG_IGN : SIG_DFL);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		dup2(out[1], 1);
		dup2(err[1], 2);
		dup2(waits[1], 3);
		dup2(kills[1], 4);
		for (int fd : spec.close_fds)
			close(fd);
		execve(spec.path.c_str(), argv.data(), envp.data());
		_exit(127);
	}
	// Like a shell, set the group from both sides, so that it is in place
	// whichever of the two runs first. Late calls fail harmlessly.
	if (!spec.new_session)
		setpgid(job.pid, spec.pgid);
	job.pgid = spec.pgid == 0 || spec.new_session ? job.pid : spec.pgid;
	close(out[1]);
	close(err[1]);
	close(waits[1]);
	close(kills[1]);
	job.out = out[0];
	job.err = err[0];
	job.waits = waits[0];
	job.kills = kills[0];
	return job;
}

Job
start_bystander(pid_t pgid)
{
	JobSpec s;
	s.path = "/bin/sleep";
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

double
seconds_since(std::chrono::steady_clock::time_point t)
{
	std::chrono::duration<double> d = std::chrono::steady_clock::now() - t;
	return d.count();
}

std::string
drain(int fd)
{
	std::string s;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		s.append(buf, size_t(n));
	close(fd);
	return s;
}

Outcome
finish(Job &job, double timeout)
{
	Outcome o;
	int st = 0;
	for (;;) {
		if (!wait_change(job.pid, timeout, &st)) {
			kill(job.pid, SIGKILL);
			waitpid(job.pid, &st, 0);
			break;
		}
		if (!WIFSTOPPED(st))
			break;
		if (!o.stopped && WSTOPSIG(st) == SIGTSTP) {
			o.stopped = true;
			o.stop_after = seconds_since(job.started);
		}
		// Like a shell: the group, once. A second SIGCONT could land
		// after the program has gone on, and cancel a stop that is not
		// ours (a sanitizer's exit-time ptrace attach, for one).
		kill(-job.pgid, SIGCONT);
	}
	o.exited = WIFEXITED(st);
	if (o.exited)
		o.status = WEXITSTATUS(st);
	else if (WIFSIGNALED(st))
		o.signal = WTERMSIG(st);
	o.out = drain(job.out);
	o.err = drain(job.err);
	o.waits = drain(job.waits);
	o.kills = drain(job.kills);
	return o;
}

// Preloaded into suspendafter by the tests, to see what it asks of the
// system without spending the seconds.
//
// With FAKE_SLEEP_FD set, every wait returns at once and leaves one byte on
// that descriptor: '.' for a one-second wait, '?' for any other length. The
// count of bytes is the count of waits. Past FAKE_SLEEP_CAP waits the
// process ends with status 125, so that a practically endless delay shows
// up as "more than the cap" instead of hanging the test.
//
// With RECORD_KILL_FD set, every kill() is written there as "pid sig\n"
// before it is made.

#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

int
fd_from(const char *name)
{
	const char *v = std::getenv(name);
	return v == nullptr ? -1 : std::atoi(v);
}

void
put(int fd, const char *s, size_t n)
{
	if (write(fd, s, n) != ssize_t(n))
		_exit(126);
}

} // namespace

extern "C" unsigned int
sleep(unsigned int seconds)
{
	int fd = fd_from("FAKE_SLEEP_FD");
	if (fd == -1) {
		using sleep_fn = unsigned int (*)(unsigned int);
		auto real =
		    reinterpret_cast<sleep_fn>(dlsym(RTLD_NEXT, "sleep"));
		return real(seconds);
	}
	static long calls;
	put(fd, seconds == 1 ? "." : "?", 1);
	if (++calls > fd_from("FAKE_SLEEP_CAP"))
		_exit(125);
	return 0;
}

extern "C" int
kill(pid_t pid, int sig)
{
	int fd = fd_from("RECORD_KILL_FD");
	if (fd != -1) {
		char line[32];
		int n =
		    std::snprintf(line, sizeof line, "%d %d\n", int(pid), sig);
		put(fd, line, size_t(n));
	}
	using kill_fn = int (*)(pid_t, int);
	auto real = reinterpret_cast<kill_fn>(dlsym(RTLD_NEXT, "kill"));
	return real(pid, sig);
}

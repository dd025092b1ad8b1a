// Preloaded into suspendafter by the tests: every wait returns at once and
// leaves one byte on the descriptor named by FAKE_SLEEP_FD: '.' for a
// one-second wait, '?' for any other length. The count of bytes is then the
// count of waits, without spending the seconds. Past FAKE_SLEEP_CAP waits
// the process ends with status 125, so that a practically endless delay
// shows up as "more than the cap" instead of hanging the test.

#include <cstdlib>
#include <unistd.h>

extern "C" unsigned int
sleep(unsigned int seconds)
{
	static long calls;
	const char *fd = std::getenv("FAKE_SLEEP_FD");
	const char *cap = std::getenv("FAKE_SLEEP_CAP");
	if (fd == nullptr || cap == nullptr)
		_exit(126);
	char mark = seconds == 1 ? '.' : '?';
	if (write(std::atoi(fd), &mark, 1) != 1)
		_exit(126);
	if (++calls > std::atol(cap))
		_exit(125);
	return 0;
}

/* SPDX-License-Identifier: ISC */

/*
 * suspendafter - stop the job that runs it after n seconds
 *
 * Started as a job by a shell with job control, the program leads the
 * job's process group, so the stop it sends reaches the whole job, just
 * as the terminal's suspend character would.
 */

#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/*
 * Both texts are fixed, byte for byte, because callers match them: no
 * program name and no errno in the error text, and no newline after it.
 */
int
main(int argc, char *argv[])
{
	if (argc != 2) {
		/* An exec with no arguments may leave no name, or "". */
		const char *name =
		    argc > 0 && argv[0][0] != '\0' ? argv[0] : "suspendafter";
		fprintf(stderr, "Usage: %s <n>\n", name);
		exit(2);
	}

	/*
	 * The parse is lenient by design: "3s" waits 3 and "abc" waits
	 * none, with no complaint. Values past the int range clamp rather
	 * than wrap, so a huge n waits practically forever instead of a
	 * few seconds.
	 */
	long v = strtol(argv[1], nullptr, 10);
	int n = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);

	/*
	 * One second at a time. With no handler installed no signal cuts a
	 * wait short: a signal either ends the program or stops it, and a
	 * stopped wait, once continued, runs on to its own deadline (at
	 * once, if that has passed). So time spent stopped counts toward
	 * the wait under way, up to what is left of it, and no further:
	 * held stopped for longer, the job stops by itself that much
	 * later. What sleep would report unslept is always 0.
	 */
	for (int i = 0; i < n; i++)
		sleep(1);

	/*
	 * As PID 1 (init of a PID namespace, as in a container), -pid is
	 * -1, and kill(-1, ...) signals every process we may signal, not a
	 * group. Send nothing and report it like any other failed send.
	 */
	pid_t pid = getpid();
	if (pid == 1 || kill(-pid, SIGTSTP) == -1) {
		fputs("kill (tstp) error", stderr);
		exit(1);
	}
	exit(0);
}

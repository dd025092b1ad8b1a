/* SPDX-License-Identifier: ISC */
/*
 * The yardstick: the least a program doing this job can cost. The same
 * calls as suspendafter, statically linked, with no argument checks.
 */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

int
main(int argc, char *argv[])
{
	int n = argc > 1 ? atoi(argv[1]) : 0;

	for (int i = 0; i < n; i++)
		sleep(1);
	kill(-getpid(), SIGTSTP);
	return 0;
}

/* SPDX-License-Identifier: ISC */
/*
 * A reference: the least C program doing this job, the same calls as
 * suspendafter through the C library, with no argument checks. Built
 * statically against glibc and against musl, it shows what each
 * library's own start-up costs; dynamically linked, with the toolchain's
 * defaults, it is the floor of the default build.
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

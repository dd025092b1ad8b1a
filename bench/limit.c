/* SPDX-License-Identifier: ISC */
/*
 * The yardstick: the least a program doing this job can cost. No C
 * library at all: its own entry point, and the same system calls as
 * suspendafter made directly (one one-second wait per second of delay,
 * getpid, kill, exit_group), with no argument checks.
 *
 * Built with -nostdlib -static -ffreestanding, for x86_64 and aarch64.
 */
#include <asm/unistd.h>

struct wait {
	long sec, nsec;
};

#if defined(__x86_64__)
__asm__(".text\n"
	".global _start\n"
	"_start:\n"
	"	xor %rbp, %rbp\n"
	"	mov %rsp, %rdi\n"
	"	and $-16, %rsp\n"
	"	call start\n"
	"	hlt\n");

static long
sys(long nr, long a, long b, long c, long d)
{
	long r;
	register long r10 __asm__("r10") = d;
	/*
	 * An operand list a line, as clang-format 14 lays it out; 16 and
	 * later lay it out otherwise, and 14 has no option to say how.
	 */
	/* clang-format off */
	__asm__ volatile("syscall"
			 : "=a"(r)
			 : "a"(nr), "D"(a), "S"(b), "d"(c), "r"(r10)
			 : "rcx", "r11", "memory");
	/* clang-format on */
	return r;
}
#elif defined(__aarch64__)
__asm__(".text\n"
	".global _start\n"
	"_start:\n"
	"	mov x29, #0\n"
	"	mov x30, #0\n"
	"	mov x0, sp\n"
	"	bl start\n"
	"	brk #0\n");

static long
sys(long nr, long a, long b, long c, long d)
{
	register long x8 __asm__("x8") = nr;
	register long x0 __asm__("x0") = a;
	register long x1 __asm__("x1") = b;
	register long x2 __asm__("x2") = c;
	register long x3 __asm__("x3") = d;
	/* clang-format off */
	__asm__ volatile("svc #0"
			 : "+r"(x0)
			 : "r"(x8), "r"(x1), "r"(x2), "r"(x3)
			 : "memory");
	/* clang-format on */
	return x0;
}
#else
#error "the yardstick knows no system calls for this CPU"
#endif

/* The stack at entry: argc, then the argument vector. */
__attribute__((noreturn, used)) void
start(long *sp)
{
	const char *arg = sp[0] > 1 ? (const char *)sp[2] : "0";
	int n = 0;
	while (*arg >= '0' && *arg <= '9')
		n = n * 10 + (*arg++ - '0');

	struct wait second = {1, 0};
	for (int i = 0; i < n; i++)
		sys(__NR_clock_nanosleep, 0 /* CLOCK_REALTIME */, 0,
		    (long)&second, 0);
	sys(__NR_kill, -sys(__NR_getpid, 0, 0, 0, 0), 20 /* SIGTSTP */, 0, 0);
	for (;;)
		sys(__NR_exit_group, 0, 0, 0, 0);
}

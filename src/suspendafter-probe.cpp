/* SPDX-License-Identifier: ISC */

/*
 * suspendafter-probe - tell what suspendafter would do if started here
 *
 * Run in suspendafter's place, with the same words around it, it waits
 * out n as the program would, then reads from /proc what decides what
 * the stop does: whether the process leads its group, whether SIGTSTP is
 * blocked or ignored, whether the group is orphaned, and who sees the
 * stop (a tracer, then the parent). It writes them as one line of
 * NAME=VALUE words, in the order in which they decide, and after "--"
 * what the program would do, to standard error, where suspendafter
 * writes its error text, or appended to the file that -o names.
 *
 * It runs wherever the program does: statically linked, in a root that
 * holds nothing else, with no /dev and no /proc. Where it cannot see a
 * process that decides, it writes ? for what it cannot tell, says why in
 * view=, and says that it cannot tell, rather than guess.
 */

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/* What the program would do, in the words of src/outcomes.def. */
#define OUTCOME(name, words) const char *const name = words;
#include "outcomes.def"
#undef OUTCOME

/* A process as /proc/N/stat gives it. */
struct proc {
	int pid, parent, pgrp, session, tpgid;
	char comm[64];
};

/* Every process that /proc shows, sorted by number. */
proc *procs;
size_t nprocs;

/* /proc, where it is; every file in it is opened relative to it. */
int procfd = -1;
/* Why a word reads ?: the first reason found, or "all" where none. */
const char *view = "all";
/* The hidepid= of /proc, where it hides processes from this one. */
bool hidden;

const char *
unseen(const char *why)
{
	if (strcmp(view, "all") == 0)
		view = why;
	return "?";
}

/*
 * The file PATH under /proc, whole and NUL-terminated, or null where it
 * cannot be read. *LEN, if given, gets its length: a command line and an
 * environment hold NULs.
 */
char *
slurp(const char *path, size_t *len = nullptr)
{
	int fd = openat(procfd, path, O_RDONLY | O_CLOEXEC);
	if (fd == -1)
		return nullptr;
	size_t size = 4096;
	size_t n = 0;
	char *buf = static_cast<char *>(malloc(size));
	for (ssize_t r = 1; buf != nullptr && r > 0;) {
		if (n + 1 == size) {
			size *= 2;
			char *more = static_cast<char *>(realloc(buf, size));
			if (more == nullptr)
				free(buf);
			buf = more;
			if (buf == nullptr)
				break;
		}
		r = read(fd, buf + n, size - n - 1);
		if (r > 0)
			n += size_t(r);
		else if (r == -1) {
			free(buf);
			buf = nullptr;
		}
	}
	close(fd);
	if (buf != nullptr) {
		buf[n] = '\0';
		if (len != nullptr)
			*len = n;
	}
	return buf;
}

/*
 * One line of /proc/N/stat. The name is in parentheses and may hold
 * anything, a parenthesis too: the fields follow the last one.
 */
bool
parse_stat(char *line, size_t len, proc *p)
{
	const char *open = static_cast<const char *>(memchr(line, '(', len));
	char *close = static_cast<char *>(memrchr(line, ')', len));
	if (open == nullptr || close == nullptr || close < open)
		return false;
	size_t n = size_t(close - open - 1);
	if (n >= sizeof p->comm)
		n = sizeof p->comm - 1;
	memcpy(p->comm, open + 1, n);
	p->comm[n] = '\0';
	p->pid = int(strtol(line, nullptr, 10));
	/* STATE PARENT GROUP SESSION TERMINAL TERMINAL'S-GROUP ... */
	char *f = strchr(close + 2, ' ');
	if (f == nullptr)
		return false;
	p->parent = int(strtol(f, &f, 10));
	p->pgrp = int(strtol(f, &f, 10));
	p->session = int(strtol(f, &f, 10));
	strtol(f, &f, 10);
	p->tpgid = int(strtol(f, &f, 10));
	return true;
}

/* qsort's and bsearch's comparison, whose arguments are alike. */
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
int
by_pid(const void *a, const void *b)
{
	int x = static_cast<const proc *>(a)->pid;
	int y = static_cast<const proc *>(b)->pid;
	return x < y ? -1 : x > y ? 1 : 0;
}
// NOLINTEND(bugprone-easily-swappable-parameters)

/*
 * Reads every /proc/N/stat once. A process that has ended since the
 * listing, or whose files hidepid keeps, is left out.
 */
void
read_procs()
{
	int dirfd = openat(procfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	DIR *dir = dirfd == -1 ? nullptr : fdopendir(dirfd);
	if (dir == nullptr)
		return;
	size_t cap = 0;
	bool sorted = true;
	while (const dirent *e = readdir(dir)) {
		if (e->d_name[0] < '1' || e->d_name[0] > '9')
			continue;
		char path[sizeof e->d_name + 8];
		snprintf(path, sizeof path, "%s/stat", e->d_name);
		int fd = openat(procfd, path, O_RDONLY | O_CLOEXEC);
		if (fd == -1)
			continue;
		/* The fields that count come within the first 512 bytes. */
		char line[512];
		ssize_t n = read(fd, line, sizeof line - 1);
		close(fd);
		if (n <= 0)
			continue;
		line[n] = '\0';
		if (nprocs == cap) {
			cap = cap == 0 ? 1024 : cap * 2;
			void *more = realloc(procs, cap * sizeof *procs);
			if (more == nullptr)
				break;
			procs = static_cast<proc *>(more);
		}
		if (!parse_stat(line, size_t(n), &procs[nprocs]))
			continue;
		if (nprocs > 0 && procs[nprocs - 1].pid > procs[nprocs].pid)
			sorted = false;
		nprocs++;
	}
	closedir(dir);
	if (!sorted)
		qsort(procs, nprocs, sizeof *procs, by_pid);
}

const proc *
find(int pid)
{
	proc key{};
	key.pid = pid;
	return static_cast<const proc *>(
	    bsearch(&key, procs, nprocs, sizeof *procs, by_pid));
}

/*
 * A process as the line names it: its command name, as one word, and its
 * number.
 */
struct name {
	char s[96];
};

name
named(const proc *p)
{
	name s{};
	char comm[sizeof p->comm];
	size_t i = 0;
	for (; p->comm[i] != '\0'; i++) {
		char c = p->comm[i];
		bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
		    (c >= '0' && c <= '9') || strchr("._+:@-", c) != nullptr;
		comm[i] = plain ? c : '_';
	}
	comm[i] = '\0';
	snprintf(s.s, sizeof s.s, "%s(%d)", comm, p->pid);
	return s;
}

/*
 * What process p is, as the rules below know it: its command name, or,
 * where that is none of theirs (a process may rename itself), that of the
 * file it was started as.
 */
const char *const shells[] = {"bash", "zsh", "mksh", "ksh", "ksh93", "fish",
    "dash", "sh", "ash", "busybox", "tcsh", "csh", "yash"};
const char *const others[] = {"sudo", "tini", "parallel", "strace", "gdb"};
/* Shells that, typed at, report a stopped job; the rules name the rest. */
const char *const typed[] = {"ksh", "ksh93", "tcsh", "yash"};

template <size_t N>
bool
among(const char *word, const char *const (&words)[N])
{
	bool found = false;
	for (const char *w : words)
		found = found || strcmp(word, w) == 0;
	return found;
}

name
kind(const proc *p)
{
	name k{};
	snprintf(k.s, sizeof k.s, "%s", p->comm);
	if (among(p->comm, shells) || among(p->comm, others))
		return k;
	char path[32];
	snprintf(path, sizeof path, "%d/cmdline", p->pid);
	char *args = slurp(path);
	if (args != nullptr && args[0] != '\0') {
		const char *file = strrchr(args, '/');
		file = file != nullptr ? file + 1 :
		    args[0] == '-'     ? args + 1 :
					 args;
		snprintf(k.s, sizeof k.s, "%s", file);
	}
	free(args);
	return k;
}

bool
is(const proc *p, const char *what)
{
	return strcmp(kind(p).s, what) == 0;
}

bool
is_shell(const proc *p)
{
	return among(kind(p).s, shells);
}

/* Yes, no, or not to be told. */
enum answer : unsigned char { no, yes, unknown };

/*
 * Whether the shell p reads its commands from its user: it was given -i,
 * or no script (neither a file nor -c) and its standard input is a
 * terminal.
 */
answer
interactive(const proc *p)
{
	char path[32];
	size_t len = 0;
	snprintf(path, sizeof path, "%d/cmdline", p->pid);
	char *args = slurp(path, &len);
	if (args == nullptr)
		return unknown;
	bool script = false;
	bool given = false;
	/*
	 * The words after the first, up to a script: -c, --command or a
	 * file. -o NAME and the like take the word after them.
	 */
	const char *end = args + len;
	const char *w = args + strlen(args) + 1;
	while (w < end && !script) {
		bool option = w[0] == '-' && w[1] != '-' && w[1] != '\0';
		bool plus = w[0] == '+';
		bool takes = strcmp(w, "--rcfile") == 0 ||
		    strcmp(w, "--init-file") == 0 ||
		    strcmp(w, "--init-command") == 0 ||
		    ((option || plus) && strpbrk(w, "oO") != nullptr);
		given = given || strcmp(w, "--interactive") == 0 ||
		    (option && strchr(w, 'i') != nullptr);
		script = strcmp(w, "--command") == 0 ||
		    (option && strchr(w, 'c') != nullptr) ||
		    (w[0] != '-' && !plus);
		w += strlen(w) + 1;
		if (takes && w < end)
			w += strlen(w) + 1;
	}
	free(args);
	if (given)
		return yes;
	if (script)
		return no;
	/* tcsh reads them from descriptor 16, where it moves its input. */
	char tty[64];
	snprintf(path, sizeof path, "%d/fd/%d", p->pid,
	    strcmp(p->comm, "tcsh") == 0 ? 16 : 0);
	ssize_t n = readlinkat(procfd, path, tty, sizeof tty - 1);
	if (n == -1)
		return unknown;
	tty[n] = '\0';
	return strncmp(tty, "/dev/pts/", 9) == 0 ||
		strncmp(tty, "/dev/tty", 8) == 0 ||
		strcmp(tty, "/dev/console") == 0 ?
	    yes :
	    no;
}

/*
 * Whether p is a copy of its parent, as a subshell is: forked and never
 * started anew, it has its parent's command line and environment, where a
 * shell started by another has at least the $_ and the $SHLVL that the
 * other gave it.
 */
answer
subshell(const proc *p)
{
	const proc *q = find(p->parent);
	if (q == nullptr || strcmp(p->comm, q->comm) != 0)
		return no;
	static const char *const files[] = {"cmdline", "environ"};
	answer same = yes;
	for (const char *file : files) {
		char path[2][32];
		size_t len[2] = {};
		snprintf(path[0], sizeof path[0], "%d/%s", p->pid, file);
		snprintf(path[1], sizeof path[1], "%d/%s", q->pid, file);
		char *mine = slurp(path[0], &len[0]);
		char *theirs = slurp(path[1], &len[1]);
		if (mine == nullptr || theirs == nullptr)
			same = unknown;
		else if (len[0] != len[1] || memcmp(mine, theirs, len[0]) != 0)
			same = no;
		free(mine);
		free(theirs);
		if (same != yes)
			break;
	}
	return same;
}

/*
 * Whether the group of p is a job of another shell: its leader, unless it
 * leads a session of its own, has a shell for its parent.
 */
answer
nested(const proc *p)
{
	if (p->pgrp == p->session)
		return no;
	const proc *leader = find(p->pgrp);
	const proc *up = leader == nullptr ? nullptr : find(leader->parent);
	if (up == nullptr)
		return unknown;
	return is_shell(up) ? yes : no;
}

/*
 * Whether the group g of session s is orphaned: yes where none of its
 * members has a parent in another group of the same session. Where a
 * member of the group or a parent may be hidden, only a no is sure.
 */
const char *
orphan(int g, int s)
{
	const char *why = hidden ? "hidden" : nullptr;
	for (size_t i = 0; i < nprocs; i++) {
		if (procs[i].pgrp != g)
			continue;
		const proc *up = find(procs[i].parent);
		if (procs[i].parent == 0)
			why = "outside";
		else if (up == nullptr)
			why = "hidden";
		else if (up->pgrp != g && up->session == s)
			return "no";
	}
	return why == nullptr ? "yes" : unseen(why);
}

/* The line's last words where it cannot tell: why, naming p in it. */
char said_buf[256];

const char *
cannot(const char *why, const proc *p = nullptr, const char *after = "")
{
	snprintf(said_buf, sizeof said_buf, "%s: %s%s%s", cannot_tell, why,
	    p != nullptr ? named(p).s : "", after);
	return said_buf;
}

/*
 * What comes of the stop, which the shell p sees: what /proc shows of who
 * started it, and of whether it reads from its user, decides.
 */
const char *
by_shell(const proc *p)
{
	name k = kind(p);
	bool bash = strcmp(k.s, "bash") == 0;
	bool zsh = strcmp(k.s, "zsh") == 0;
	bool mksh = strcmp(k.s, "mksh") == 0;
	/*
	 * A subshell of bash, ( set -m; ... ), waits for its job as for
	 * any command, until something continues it.
	 */
	answer copy = subshell(p);
	if (copy == unknown) {
		unseen("hidden");
		return cannot(
		    "/proc does not show whether ", p, " is a subshell");
	}
	if (copy == yes)
		return bash ? alone_waits :
			      cannot("what a subshell ", p,
				  " does with a stop is not known");
	/*
	 * A zsh script waits for its job; an mksh script reports it
	 * stopped and goes on, wherever either was started.
	 */
	answer asks = interactive(p);
	if ((zsh || mksh) && asks == no)
		return zsh ? alone_waits : alone_goes_on;
	/*
	 * These report the job stopped and read or run on. Where the shell
	 * is itself a job of the shell that the line was typed at, the
	 * program stops alone within that job: so bash, dash and fish do.
	 * Where it is not, the job is the user's, and fg continues it: so
	 * bash and fish do, and dash, zsh, mksh, ksh, tcsh and yash typed
	 * at.
	 */
	bool dash = strcmp(k.s, "dash") == 0;
	bool fish = strcmp(k.s, "fish") == 0;
	bool goes_on = bash || dash || fish;
	bool stops = bash || fish ||
	    (asks == yes && (dash || zsh || mksh || among(k.s, typed)));
	answer inner = nested(p);
	if (inner == unknown) {
		unseen("hidden");
		return cannot("/proc does not show who started ", p);
	}
	if (inner == yes && goes_on)
		return alone_goes_on;
	if (inner == no && stops)
		return job_stops;
	if (asks == unknown) {
		unseen("hidden");
		return cannot("/proc does not show whether ", p,
		    " reads from a terminal");
	}
	return cannot("what ", p,
	    inner == yes ? " does with a stop, as a job of another shell, "
			   "is not known" :
			   " does with a stop is not known");
}

/*
 * What comes of the stop of the program, which its parent, process
 * `parent`, sees. sudo, on a terminal of its own, stops itself in turn,
 * and where its own group is orphaned, as after -b, continues the
 * program.
 */
const char *
handled(int parent)
{
	const proc *p = find(parent);
	while (p != nullptr && is(p, "sudo")) {
		const proc *up = find(p->parent);
		while (up != nullptr && is(up, "sudo")) {
			p = up;
			up = find(p->parent);
		}
		const char *m = orphan(p->pgrp, p->session);
		if (strcmp(m, "yes") == 0)
			return alone_continued;
		if (strcmp(m, "no") != 0)
			return cannot("/proc hides who would see sudo stop");
		parent = p->parent;
		p = find(parent);
	}
	if (parent == 0 || p == nullptr) {
		unseen(parent == 0 ? "outside" : "hidden");
		return cannot("/proc does not show who sees the stop");
	}
	if (is(p, "tini") || is(p, "parallel"))
		return alone_waits;
	if (is_shell(p))
		return by_shell(p);
	return cannot("what ", p, " does with a stop is not known");
}

/*
 * From /proc/N/status: the tracer, the depth of the PID namespaces from
 * that of /proc to this process's own, and whether CAP_SYS_PTRACE
 * (capability 19) is in effect, which hidepid exempts.
 */
struct status {
	int tracer = -1;
	int depth = 0;
	bool ptrace = false;
};

status
read_status(int me)
{
	status st;
	char path[32];
	snprintf(path, sizeof path, "%d/status", me);
	char *text = slurp(path);
	for (char *l = text; l != nullptr && *l != '\0';) {
		char *end = strchr(l, '\n');
		if (end != nullptr)
			*end = '\0';
		if (strncmp(l, "TracerPid:", 10) == 0)
			st.tracer = int(strtol(l + 10, nullptr, 10));
		else if (strncmp(l, "NSpid:", 6) == 0) {
			/* One number a namespace. */
			for (const char *c = l + 6; *c != '\0'; c++)
				if (c[0] >= '0' && c[0] <= '9' &&
				    (c[-1] < '0' || c[-1] > '9'))
					st.depth++;
		} else if (strncmp(l, "CapEff:", 7) == 0)
			st.ptrace =
			    (strtoull(l + 7, nullptr, 16) >> 19 & 1) != 0;
		l = end != nullptr ? end + 1 : nullptr;
	}
	free(text);
	return st;
}

/*
 * One line of /proc/N/mountinfo, where it is the mount of a proc on
 * /proc: whether it hides processes, and the group that it exempts (-1:
 * none).
 *
 *   ID PARENT DEVICE ROOT POINT OPTIONS [TAG...] - TYPE SOURCE SUPER
 */
bool
proc_mount(char *l, bool *hide, long *exempt)
{
	char *sep = strstr(l, " - ");
	if (sep == nullptr)
		return false;
	*sep = '\0';
	const char *point = nullptr;
	for (int i = 0; i < 5 && l != nullptr; i++)
		point = strsep(&l, " ");
	char *rest = sep + 3;
	const char *type = strsep(&rest, " ");
	strsep(&rest, " ");
	if (point == nullptr || strcmp(point, "/proc") != 0 ||
	    strcmp(type, "proc") != 0)
		return false;
	*hide = false;
	*exempt = -1;
	while (rest != nullptr) {
		const char *o = strsep(&rest, ",");
		if (strncmp(o, "hidepid=", 8) == 0)
			*hide = strcmp(o + 8, "0") != 0 &&
			    strcmp(o + 8, "off") != 0;
		else if (strncmp(o, "gid=", 4) == 0)
			*exempt = strtol(o + 4, nullptr, 10);
	}
	return true;
}

/*
 * Whether the /proc that this process sees hides other users' processes
 * from it: mounted with hidepid, unless the process is in the group that
 * gid= names or may trace anyone. The last mount on /proc is the one seen.
 */
bool
hides(int me, bool ptrace)
{
	char path[32];
	snprintf(path, sizeof path, "%d/mountinfo", me);
	char *text = slurp(path);
	bool hide = false;
	long exempt = -1;
	for (char *l = text; l != nullptr && *l != '\0';) {
		char *end = strchr(l, '\n');
		if (end != nullptr)
			*end = '\0';
		proc_mount(l, &hide, &exempt);
		l = end != nullptr ? end + 1 : nullptr;
	}
	free(text);
	if (!hide || ptrace)
		return false;
	if (exempt == -1)
		return true;
	if (gid_t(exempt) == getegid())
		return false;
	/* Where there are more groups than these, none is taken for it. */
	gid_t groups[256];
	int n = getgroups(256, groups);
	bool in = false;
	for (int i = 0; i < n; i++)
		in = in || groups[i] == gid_t(exempt);
	return !in;
}

/* What the process knows of itself, without /proc. */
struct self {
	int pid; /* as its own PID namespace numbers it */
	bool leads;
	const char *tstp;
};

/*
 * What the program would do where there is no /proc of this PID
 * namespace, as in a root that holds nothing but the program. A session
 * leader with no child leads an orphaned group: its parent is of another
 * session, and no child of its own in the session can have joined the
 * group.
 */
const char *
without_proc(const self &me, const char **orphaned)
{
	struct statfs fs = {};
	bool mounted = procfd != -1 && fstatfs(procfd, &fs) == 0 &&
	    fs.f_type == 0x9fa0; /* PROC_SUPER_MAGIC */
	view = mounted ? "other-namespace" : "no-proc";
	bool alone = getsid(0) == me.pid &&
	    waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
	*orphaned = me.leads && alone ? "yes" : "?";
	if (me.pid == 1)
		return nothing_sent;
	if (!me.leads)
		return error_text;
	if (strcmp(me.tstp, "default") != 0 || alone)
		return nothing_stops;
	return cannot(mounted ? "/proc is that of another PID namespace" :
				"there is no /proc");
}

/* The words of the line from /proc, and what the program would do. */
struct seen {
	const char *orphaned = "?", *tracer = "?", *parent = "?", *fg = "?";
	name tracer_name, parent_name;
};

/* The words that name the terminal's group, the tracer and the parent. */
void
describe(const proc *my, int tracer, const proc *t, seen &w)
{
	w.fg = my == nullptr      ? "?" :
	    my->tpgid < 0         ? "-" :
	    my->tpgid == my->pgrp ? "yes" :
				    "no";
	if (t != nullptr)
		w.tracer_name = named(t);
	w.tracer = tracer == 0 ? "-" : t != nullptr ? w.tracer_name.s : "?";
	const proc *up = my == nullptr ? nullptr : find(my->parent);
	if (up != nullptr)
		w.parent_name = named(up);
	w.parent = my != nullptr && my->parent == 0 ? "-" :
	    up != nullptr                           ? w.parent_name.s :
						      "?";
}

/*
 * What the program would do: the rules, in the order in which they
 * decide. As process 1 it sends nothing: its group ID, negated, would
 * mean every process.
 */
const char *
decide(const self &me, int number, seen &w)
{
	status st = read_status(number);
	/*
	 * A /proc of another PID namespace numbers every process as that one
	 * does, not as the shell that started the job does.
	 */
	if (st.depth > 1 || (st.depth == 0 && number != me.pid))
		view = "other-namespace";
	hidden = hides(number, st.ptrace);
	read_procs();
	const proc *my = find(number);
	const proc *t = st.tracer > 0 ? find(st.tracer) : nullptr;
	describe(my, st.tracer, t, w);

	if (me.pid == 1)
		return nothing_sent;
	if (!me.leads)
		return error_text;
	if (strcmp(me.tstp, "default") != 0)
		return nothing_stops;
	if (strcmp(view, "other-namespace") == 0) {
		w.tracer = w.parent = "?";
		return cannot("/proc is that of another PID namespace");
	}
	if (my == nullptr) {
		unseen("hidden");
		return cannot("/proc does not show this process");
	}
	w.orphaned = orphan(my->pgrp, my->session);
	if (strcmp(w.orphaned, "yes") == 0)
		return nothing_stops;
	if (strcmp(w.orphaned, "no") != 0)
		return cannot("/proc does not show every process that decides "
			      "whether the group is orphaned");
	if (st.tracer == -1 || (st.tracer > 0 && t == nullptr)) {
		unseen("hidden");
		return cannot("/proc hides the tracer");
	}
	/* gdb keeps the stop; strace passes it on, to the parent. */
	if (t != nullptr && is(t, "gdb"))
		return nothing_stops;
	if (t != nullptr && !is(t, "strace"))
		return cannot("what ", t, " does with a stop is not known");
	return handled(my->parent);
}

} // namespace

int
main(int argc, char *argv[])
{
	/*
	 * SIGTSTP blocked or ignored, as it came, which the program would
	 * have.
	 */
	self me{};
	/* <signal.h> declares it, whatever clang-tidy 19 maps it to. */
	sigset_t mask; // NOLINT(misc-include-cleaner)
	struct sigaction sa = {};
	sigprocmask(SIG_BLOCK, nullptr, &mask);
	sigaction(SIGTSTP, nullptr, &sa);
	me.tstp = sigismember(&mask, SIGTSTP) == 1 ? "blocked" :
	    sa.sa_handler == SIG_IGN               ? "ignored" :
						     "default";

	const char *out = nullptr;
	int arg = 1;
	if (argc > 1 && strcmp(argv[1], "-o") == 0) {
		if (argc < 3) {
			fputs("usage: suspendafter-probe [-o file] [n]\n",
			    stderr);
			exit(2);
		}
		out = argv[2];
		arg = 3;
	}

	/*
	 * n, read and waited out as suspendafter does, one second at a
	 * time, so that what is read is what the program would meet when it
	 * sends the stop: a parent that leaves meanwhile has left.
	 */
	long v = arg < argc ? strtol(argv[arg], nullptr, 10) : 0;
	int n = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
	for (int i = 0; i < n; i++)
		sleep(1);

	/*
	 * The process as its own PID namespace numbers it, the number that
	 * suspendafter checks for 1, and as /proc does.
	 */
	me.pid = getpid();
	me.leads = getpgrp() == me.pid;
	procfd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	char number[16] = "";
	ssize_t len = procfd == -1 ?
	    -1 :
	    readlinkat(procfd, "self", number, sizeof number - 1);
	seen w;
	const char *said = nullptr;
	if (len == -1)
		said = without_proc(me, &w.orphaned);
	else {
		number[len] = '\0';
		said = decide(me, int(strtol(number, nullptr, 10)), w);
	}

	/* The line goes out in one write, whole or not at all. */
	char line[512];
	snprintf(line, sizeof line,
	    "pid=%d leads=%s tstp=%s view=%s orphaned=%s tracer=%s parent=%s "
	    "fg=%s -- %s\n",
	    me.pid, me.leads ? "yes" : "no", me.tstp, view, w.orphaned,
	    w.tracer, w.parent, w.fg, said);
	int fd = STDERR_FILENO;
	if (out != nullptr)
		fd = open(out, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
	size_t size = strlen(line);
	if (fd == -1 || write(fd, line, size) != ssize_t(size)) {
		int e = errno;
		fprintf(stderr, "suspendafter-probe: %s: %s\n",
		    out != nullptr ? out : "standard error", strerror(e));
		exit(1);
	}
	exit(0);
}

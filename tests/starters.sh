# shellcheck shell=bash
# SPDX-License-Identifier: ISC
#
# The starters of man/starters.md, one function each, named as its row's
# Case column names it. shell_test.cpp runs
#
#   bash -c '. starters.sh && run_case NAME TOOL WORDS...'
#
# and run_case runs NAME's commands as the bash's own, with job control
# on, so that each is a job of its own, as a line typed at an interactive
# shell is; `exec` there replaces that bash. In each case "$@" is WORDS,
# which run the program (or the probe in its place), and $cmd the same as
# one string; the program's standard error goes to "$f" (its exec'd
# shell's, where a shell runs it by exec), and "$f".SUFFIX are the case's
# own files. sh "$f.own" runs its arguments by exec, their standard error
# to "$f": for a starter whose own stays apart.
#
# script(1) passes its standard input on to its terminal: it reads
# /dev/null, or the lines typed there, never the suite's own terminal,
# from whose background it would be stopped.
#
# What the job writes is "skip: why" where the case cannot be tried here;
# else "job stopped" where the job did, then the program's standard error.
#
# The cases hand scripts to other shells and starters, whose $ they
# expand, in single quotes:
# shellcheck disable=SC2016

skip()
{
	echo "skip: $*"
	exit
}

# Skips the case unless the command succeeds, whatever it writes.
need()
{
	"$@" >/dev/null 2>&1 || skip "this fails here: $*"
}

# run_case NAME TOOL WORDS...: NAME's case, skipped where TOOL is not
# installed or where needs_NAME, if there is one, fails.
run_case()
{
	local name=$1 tool=$2
	shift 2
	set -m
	declare -F "$name" >/dev/null || {
		echo "starters.sh has no case $name" >&2
		exit 1
	}
	command -v "$tool" >/dev/null || skip "$tool is not installed"
	if declare -F "needs_$name" >/dev/null; then
		"needs_$name" "$@"
	fi
	# A sanitized build's leak check cannot run under a tracer (strace,
	# gdb).
	export ASAN_OPTIONS=detect_leaks=0
	cmd=$(printf "'%s' " "$@")
	f=$(mktemp)
	printf 'exec "$@" 2>"%s"\n' "$f" >"$f.own"
	"$name" "$@"
	[ -z "$(jobs -sp)" ] || {
		echo job stopped
		fg >/dev/null 2>&1
	}
	cat "$f"
	rm -rf "$f" "$f".*
}

SetMScript()
{
	"$@" 1 2>"$f"
}

Env()
{
	env "$@" 1 2>"$f"
}

Nice()
{
	nice "$@" 1 2>"$f"
}

# Its input not a terminal (the suite run from one), nohup says nothing of
# its own on the program's standard error.
Nohup()
{
	nohup "$@" 1 2>"$f" >/dev/null </dev/null
}

PipelineFirst()
{
	"$@" 1 2>"$f" | cat
}

# bash runs the last command of -c by exec, so the program leads the job;
# dash forks it, and the program is in dash's group.
ShCBash()
{
	bash -c '"$@" 1' sh "$@" 2>"$f"
}

# sudo on a terminal runs the program on a terminal of its own, and passes
# its stop on: sudo stops too, and with it the job of the shell that ran
# sudo, here a bash on script's terminal. sudo's own standard error (a
# host name it cannot resolve) stays apart.
needs_SudoOnATerminal()
{
	need sudo -n true
}

SudoOnATerminal()
{
	printf 'set -m\nsudo -n sh %s.own "$@" 1 2>/dev/null\n[ -z "$(jobs -sp)" ] || { echo job stopped >%s.said; fg >/dev/null 2>&1; }\n' \
	    "$f" "$f" >"$f.sh"
	SHELL=/bin/sh script -qec "exec bash $f.sh $cmd" /dev/null \
	    </dev/null >/dev/null
	cat "$f.said" 2>/dev/null
}

StraceDetached()
{
	strace -D -o "$f.trace" "$@" 1 2>"$f"
}

# A shell whose command name holds a newline, and the parenthesis and
# spaces that end a name in /proc/N/stat: the shell that runs the case,
# run again by exec under a file of that name. What it is, the probe reads
# from the name it was started as.
NameWithANewline()
{
	local n
	mkdir "$f.d"
	n=$(printf 'a\n) S 1 (b')
	ln -s "$BASH" "$f.d/$n"
	exec -a bash "$f.d/$n" -c 'set -m; "$@" 1 2>"$0"; [ -z "$(jobs -sp)" ] || { echo job stopped; fg >/dev/null 2>&1; }; cat "$0"; rm -rf "$0" "$0".*' \
	    "$f" "$@"
}

as_nobody()
{
	setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
}

# Both run the words as nobody under a /proc of hidepid=2, in a mount
# namespace of their own: as root, and where nobody can run each file
# among the words, the program and the emulator that may run it, which a
# folder that only root may enter forbids.
hidden_proc_needs()
{
	local w
	[ "$(id -u)" = 0 ] || skip "it needs root, to become nobody"
	need unshare -m mount -t proc -o hidepid=2 proc /proc
	need as_nobody true
	for w; do
		[ ! -f "$w" ] || { as_nobody test -x "$w" &&
		    as_nobody test -r "$w"; } ||
		    skip "nobody cannot run $w, or cannot reach it"
	done
}

# As another user, under a /proc that shows it no process of root's: the
# program leads the job as ever, and the probe cannot see who started it.
needs_HiddenProc()
{
	hidden_proc_needs "$@"
}

HiddenProc()
{
	unshare -m sh -c 'mount -t proc -o hidepid=2 proc /proc && exec setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"' \
	    sh "$@" 1 2>"$f"
}

# As nobody, under the same /proc, as a job of nobody's own bash in a
# session of its own: every process that decides is nobody's, and the
# probe sees them all. That bash says whether its job stopped.
needs_HiddenProcOwnShell()
{
	hidden_proc_needs "$@"
}

HiddenProcOwnShell()
{
	printf 'set -m\n"$@" 1 2>&3 3>&-\n[ -z "$(jobs -sp)" ] || { echo job stopped; fg >/dev/null 2>&1; }\n' \
	    >"$f.sh"
	unshare -m sh -c 'mount -t proc -o hidepid=2 proc /proc && exec setsid -w setpriv --reuid=nobody --regid=nogroup --clear-groups bash "$@"' \
	    sh "$f.sh" "$@" 3>"$f"
}

# A job-control shell inside the job makes the program a job of its own:
# mksh and fish report it stopped and go on; zsh running a script waits
# for it, as an interactive zsh's wait does.
MkshScript()
{
	mksh -c 'set -m; "$@" 1 2>"$0"; fg' "$f" "$@" >/dev/null
}

FishScript()
{
	HOME=$f.home fish -c 'status job-control full; $argv[2..-1] 1 2>$argv[1]; fg' \
	    "$f" "$@" >/dev/null
}

ZshScriptOnATerminal()
{
	printf 'set -m\n"$@" 1 2>%s\n' "$f" >"$f.zsh"
	SHELL=/bin/sh script -qec "exec zsh -f $f.zsh $cmd" /dev/null \
	    </dev/null >/dev/null
}

# dash turns job control off where it has no terminal: the program is then
# in dash's group. A job that has one (the suite run from a terminal)
# cannot try it: dash would take the terminal, from the background.
needs_DashScript()
{
	! { : </dev/tty; } 2>/dev/null ||
	    skip "the job has a terminal, which dash would use"
}

DashScript()
{
	dash -c 'set -m; "$@" 1 2>"$0"; true' "$f" "$@" 2>/dev/null
}

# On a terminal, as a line of a bash with job control there, dash makes
# the program a job of its own, reports it stopped and goes on; its fg
# continues it.
DashScriptOnATerminal()
{
	printf 'set -m\ndash -c %s %s "$@"\n[ -z "$(jobs -sp)" ] || { echo job stopped >%s.said; fg >/dev/null 2>&1; }\n' \
	    "'set -m; \"\$@\" 1 2>\"\$0\"; fg >/dev/null'" "$f" "$f" >"$f.sh"
	SHELL=/bin/sh script -qec "exec bash $f.sh $cmd" /dev/null \
	    </dev/null >/dev/null
	cat "$f.said" 2>/dev/null
}

# Each, interactive on a terminal, makes the program a job of its own,
# and fg continues it: the lines typed wait on the terminal until the
# shell reads again. typed_at SHELL [LINES] types LINES, by default the
# program's line, then fg, then exit, at SHELL, an interactive shell on
# script's terminal, which says whether its job stopped.
typed_at()
{
	printf '%s\n' "${2:-$cmd 1 2>$f
$(fg_line)
exit}" >"$f.in"
	HOME=$f.home TERM=dumb SHELL=/bin/sh script -qec "exec $1" /dev/null \
	    <"$f.in" >/dev/null
	cat "$f.said" 2>/dev/null
}

fg_line()
{
	echo "fg >/dev/null 2>&1 && echo job stopped >$f.said"
}

InteractiveZsh()
{
	typed_at 'zsh -f'
}

InteractiveMksh()
{
	typed_at mksh
}

InteractiveFish()
{
	typed_at 'fish --no-config'
}

InteractiveDash()
{
	typed_at 'dash -i'
}

# ksh93 flushes what waits on the terminal as its job stops: what follows
# the program is on its line. Whether the job stopped is asked of jobs
# before fg, not of fg's status, which once read otherwise on a loaded
# machine though fg had continued the program. ksh may be another's link
# (mksh's).
needs_InteractiveKsh()
{
	case $(readlink -f "$(command -v ksh)") in
	*ksh93*) ;;
	*) skip "ksh here is not ksh93" ;;
	esac
}

InteractiveKsh()
{
	typed_at 'ksh -i' "$cmd 1 2>$f; [ -z \"\$(jobs -p)\" ] || echo job stopped >$f.said; fg >/dev/null 2>&1; exit"
}

# tcsh cannot send standard error alone to a file: sh runs the program by
# exec, its standard error to "$f".
InteractiveTcsh()
{
	typed_at 'tcsh -f' "sh $f.own $cmd 1
fg >&/dev/null && echo job stopped >$f.said
exit"
}

InteractiveYash()
{
	typed_at 'yash -i --norcfile'
}

# A bash run by one on a terminal, interactive there, makes the program a
# job of its own, reports it stopped and goes on; ending, it sends its
# stopped jobs SIGTERM and SIGCONT, and the program ends.
BashIcOnATerminal()
{
	typed_at 'bash --norc -i' "bash --norc -ic '\"\$@\" 1 2>\"\$0\"; echo done' $f $cmd
$(fg_line)
exit"
}

# A subshell of an interactive bash that turns job control on makes the
# program a job of its own, and waits for it.
SubshellSetMOnATerminal()
{
	typed_at 'bash --norc -i' "(set -m; $cmd 1 2>$f; echo after)
$(fg_line)
exit"
}

# A group of its own that is not the job's: it stops alone, and the
# wrapper waits.
Tini()
{
	tini -s -- "$@" 1 2>"$f"
}

TiniGroup()
{
	tini -s -g -- "$@" 1 2>"$f"
}

Parallel()
{
	parallel -j1 sh "$f.own" "$@" ::: 1 2>/dev/null
}

# In another's group: the error text.
PipelineSecond()
{
	cat </dev/null | "$@" 1 2>"$f"
}

# bash forks a command that is not its script's last.
ScriptWithoutSetM()
{
	printf '"$@" 1 2>%s\ntrue\n' "$f" >"$f.sh"
	bash "$f.sh" "$@"
}

ShCDash()
{
	dash -c '"$@" 1' sh "$@" 2>"$f"
}

Timeout()
{
	timeout 20 "$@" 1 2>"$f"
}

TimeoutForeground()
{
	timeout --foreground 20 "$@" 1 2>"$f"
}

Xargs()
{
	echo 1 | xargs "$@" 2>"$f"
}

# Not a sub-make of whatever runs the suite (make test, dh_auto_test),
# which would say where it enters and leaves.
Make()
{
	printf 'all:\n\t@%s 1 2>%s\n' "$cmd" "$f" >"$f.mk"
	env -u MAKEFLAGS -u MAKELEVEL make -s -f "$f.mk" 2>/dev/null
}

Strace()
{
	strace -o "$f.trace" "$@" 1 2>"$f"
}

StraceFollowing()
{
	strace -f -o "$f.trace" "$@" 1 2>"$f"
}

# ltrace runs the program, or the probe, itself: where the program is not
# a dynamic executable (a static build, or one that an emulator runs),
# ltrace has words of its own for it on the standard error that they
# share, and leaves it to run on untraced. It traces kill() alone, which
# takes it no time.
needs_Ltrace()
{
	ldd "$1" >/dev/null 2>&1 ||
	    skip "ltrace traces a dynamic executable, and $1 is not one"
}

Ltrace()
{
	ltrace -e kill -o "$f.trace" "$@" 1 2>"$f"
}

# ltrace follows sh's exec into the program, or the probe, in the words
# that the probe's page gives, whatever the build. ltrace's own standard
# error stays apart: it has words of its own for a static program, which
# it may leave to run on once it has returned; the pipe to cat, on a
# descriptor of its own, stays open until the program has ended.
LtraceShExec()
{
	ltrace -e kill -o "$f.trace" sh -c "exec $cmd 1 2>$f" 2>/dev/null \
	    3>&1 >/dev/null | cat >/dev/null
}

# sudo -b, on a terminal: it leaves its command running when it returns,
# and its own group, orphaned, cannot stop with it. The program waits in
# earnest, as the probe does, so that the stop comes after sudo has
# returned, which on a loaded machine has taken more than a second. The
# fifo stays open until the program has ended.
needs_SudoBackgroundOnATerminal()
{
	need sudo -n true
}

SudoBackgroundOnATerminal()
{
	printf 'set -m\nmkfifo %s.fifo; cat %s.fifo >/dev/null &\nsudo -b -n sh %s.own "$@" 3 >%s.fifo 2>/dev/null\n[ -z "$(jobs -sp)" ] || { echo job stopped >%s.said; fg >/dev/null 2>&1; }\nwait\n' \
	    "$f" "$f" "$f" "$f" "$f" >"$f.sh"
	SHELL=/bin/sh script -qec "exec bash $f.sh $cmd" /dev/null \
	    </dev/null >/dev/null
	cat "$f.said" 2>/dev/null
}

# Without a terminal sudo runs the command in its own group. A job that
# has one (the suite run from a terminal) cannot try it.
needs_SudoWithNoTerminal()
{
	need sudo -n true
	! { : </dev/tty; } 2>/dev/null ||
	    skip "the job has a terminal, which sudo would run the program on"
}

SudoWithNoTerminal()
{
	sudo -n sh "$f.own" "$@" 1 2>/dev/null
}

# script's shell forks the command unless it is bash, which runs it by
# exec; the error text then comes through the terminal. With no SHELL,
# script's shell is /bin/sh.
ScriptShellSh()
{
	SHELL=/bin/sh script -qec "$cmd 1" /dev/null </dev/null >"$f"
}

ScriptShellUnset()
{
	env -u SHELL script -qec "$cmd 1" /dev/null </dev/null >"$f"
}

# Process 1 of a PID namespace sends nothing.
needs_UnsharePid()
{
	need unshare -pf true
}

UnsharePid()
{
	unshare -pf "$@" 1 2>"$f"
}

needs_BwrapPid1()
{
	need bwrap --dev-bind / / --unshare-pid true
}

BwrapPid1()
{
	bwrap --dev-bind / / --unshare-pid --as-pid-1 "$@" 1 2>"$f"
}

needs_BwrapPid1NewSession()
{
	need bwrap --dev-bind / / --unshare-pid true
}

BwrapPid1NewSession()
{
	bwrap --dev-bind / / --unshare-pid --as-pid-1 --new-session "$@" 1 \
	    2>"$f"
}

needs_BwrapPid1Proc()
{
	need bwrap --dev-bind / / --unshare-pid --proc /proc true
}

BwrapPid1Proc()
{
	bwrap --dev-bind / / --unshare-pid --as-pid-1 --proc /proc "$@" 1 \
	    2>"$f"
}

needs_BwrapPid1NewSessionProc()
{
	need bwrap --dev-bind / / --unshare-pid --proc /proc true
}

BwrapPid1NewSessionProc()
{
	bwrap --dev-bind / / --unshare-pid --as-pid-1 --new-session \
	    --proc /proc "$@" 1 2>"$f"
}

# The debugger takes the stop for itself, and in batch mode kills the
# program once its run is over. run's redirection, made by the shell that
# gdb starts the program with, keeps gdb's own words apart from the
# program's standard error. run's arguments replace those after --args:
# it is given every word after the first (the emulator's), then 1.
Gdb()
{
	local args=
	[ $# -lt 2 ] || args=$(printf "'%s' " "${@:2}")
	env -u DEBUGINFOD_URLS SHELL=/bin/sh gdb -nx -q -batch \
	    -ex "run ${args}1 2>$f" --args "$1" >/dev/null 2>&1
}

# catatonit leaves SIGTSTP blocked across the exec.
Catatonit()
{
	catatonit -- "$@" 1 2>"$f"
}

# Each of these leaves the program leading a group that is orphaned.
SetsidWait()
{
	setsid -w "$@" 1 2>"$f"
}

# The program's parent leaves before the stop, and its new parent, the
# test here as init elsewhere, is of another session: the group is
# orphaned by the time the stop is sent, which the probe, waiting as
# long, sees too; a probe that looked at once would see the parent. The
# parent has four seconds to leave, for a loaded machine. The pipe to
# cat, on a descriptor of its own, stays open until the program, or the
# probe, has ended.
ParentLeaves()
{
	setsid -w bash -c 'set -m; "$@" 5 2>"$0" & sleep 1' "$f" "$@" \
	    3>&1 >/dev/null | cat >/dev/null
}

# setsid, leading the job's group, forks and returns at once; the pipe to
# cat stays open until the program has ended.
Setsid()
{
	# Its standard error to the pipe, its output to nowhere.
	setsid "$@" 1 2>&1 >/dev/null | cat >"$f"
}

DumbInit()
{
	dumb-init "$@" 1 2>"$f"
}

ScriptC()
{
	script -qec "exec $cmd 1 2>$f" /dev/null </dev/null >/dev/null
}

ScriptShellBash()
{
	SHELL=/bin/bash script -qec "$cmd 1" /dev/null </dev/null >"$f"
}

# tmux runs the command with the user's login shell, which may be nologin
# (the suite run as nobody), unless told another. It marks the pane dead
# when its terminal closes, and tells its status once it has reaped the
# program. Before 3.6, tmux can miss the SIGCHLD: as the terminal closes,
# libutempter sets SIGCHLD to its default while it removes the pane's
# utmp record, and a child that ends then is not reaped until another
# SIGCHLD comes. The case sends the server one, as tmux 3.6 sends itself,
# and once it has told the kill-server, waits for the server to have
# ended, which on a loaded machine can take seconds.
Tmux()
{
	local r t=(tmux -S "$f.sock" -f "$f.tmux")
	printf 'set -g remain-on-exit on\nset -g default-shell /bin/sh\n' \
	    >"$f.tmux"
	"${t[@]}" new-session -d "exec $cmd 1 2>$f"
	until r=$("${t[@]}" display -p '#{pane_dead_status} #{pid}') &&
	    [ -n "${r% *}" ]; do
		kill -s CHLD "${r#* }"
		sleep 0.1
	done
	"${t[@]}" kill-server
	until [ "$(sed 's/.*) \(.\).*/\1/' "/proc/${r#* }/stat" 2>/dev/null ||
	    echo Z)" = Z ]; do
		sleep 0.1
	done
}

Expect()
{
	expect -c "spawn -noecho sh -c {exec $cmd 1 2>$f}; expect eof; wait"
}

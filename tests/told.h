// SPDX-License-Identifier: ISC
//
// The harness's bottom layer, which uses no other part of it: what the
// test runner is told it tests, and what /proc says of a process.
// supervisor.h is built on it, and job.h on both.
//
// The runner is told what it tests when it runs, so that one runner tests
// any build of the program, or an installed one. Each value comes from the
// environment where that sets it, even to nothing, and else from the build
// that made the runner (tests/CMakeLists.txt gives each as a macro,
// SUSPENDAFTER_TOLD_PROGRAM and so on), which so tests its own program:
//   SUSPENDAFTER_PROGRAM   the program under test
//   SUSPENDAFTER_EMULATOR  the qemu-user that runs it, where it is
//                          another architecture's; empty for this one's
//   SUSPENDAFTER_PROBE     the probe; empty, its cases do not run
//   SUSPENDAFTER_PAGES     the folder that holds starters.md
//   SUSPENDAFTER_STATIC    ON where the program is a static build, whose
//                          own cases then run
// Where the program or the pages are known from neither, no case runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

const std::string &program();
const std::string &emulator();
const std::string &probe();
std::string page(const std::string &name); // in SUSPENDAFTER_PAGES
bool static_program();

// Another architecture's program runs under qemu-user: directly, where
// binfmt_misc runs it so (keeping the invocation name, and the emulator
// open from the start, so that it runs in an empty root too), or else by
// naming the emulator. This says why where it is so, and null for the
// program of this machine.
const char *emulated();

// Whether the emulator has to be named: the program is another
// architecture's, and binfmt_misc does not run it as above.
bool by_emulator();

// The interpreter that binfmt_misc's entry for the emulator names, where
// that entry runs the program; empty where the emulator is named, or
// there is none.
const std::string &binfmt_interpreter();

// A process's state letter, its parent and its process group, from
// /proc/PID/stat; 0 where it is gone.
char proc_state(pid_t pid, pid_t *ppid = nullptr, pid_t *pgid = nullptr);

// Whether a process is stopped: the one rule, wherever the harness asks.
// /proc shows it stopped by job control (T), or in a tracing stop (t),
// where a traced process holds a stop that its tracer passed on (strace
// -D's). A tracer's own stops, at each call it traces and each signal it
// takes, show as t too, but last only while the tracer deals with them
// and end with its ptrace(), never with SIGCONT; the harness asks only
// when a SIGCONT is about to reach the process (continued(),
// supervisor.h), when waitpid has reported it stopped, and once a stop
// has lasted seconds (finish(), job.h).
bool is_stopped(pid_t pid);

// A process's IDs as the PID namespace `level` deep below this runner's
// sees them (NSpid, NSpgid in /proc/PID/status): its process ID, and its
// group's; -1 where it is gone or in no such namespace.
struct Ids {
	pid_t pid = -1, pgid = -1;
	size_t levels = 0; // how many namespaces it is in, this one first
};
Ids ids_of(pid_t pid, size_t level);

// Seconds from `t` until now.
double seconds_since(std::chrono::steady_clock::time_point t);

// SPDX-License-Identifier: ISC
//
// What the runner is told, and what /proc says (told.h). It uses nothing
// else of the harness.

#include "told.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// The build's own, where it gives them (tests/CMakeLists.txt); a runner
// built without them is told everything by the environment.
#ifndef SUSPENDAFTER_TOLD_PROGRAM
#define SUSPENDAFTER_TOLD_PROGRAM ""
#endif
#ifndef SUSPENDAFTER_TOLD_EMULATOR
#define SUSPENDAFTER_TOLD_EMULATOR ""
#endif
#ifndef SUSPENDAFTER_TOLD_PROBE
#define SUSPENDAFTER_TOLD_PROBE ""
#endif
#ifndef SUSPENDAFTER_TOLD_PAGES
#define SUSPENDAFTER_TOLD_PAGES ""
#endif
#ifndef SUSPENDAFTER_TOLD_STATIC
#define SUSPENDAFTER_TOLD_STATIC ""
#endif

namespace {

enum Value : unsigned char { kProgram, kEmulator, kProbe, kPages, kStatic };

struct Told {
	const char *name;
	const char *built;
};

constexpr Told kTold[] = {
    {"SUSPENDAFTER_PROGRAM", SUSPENDAFTER_TOLD_PROGRAM},
    {"SUSPENDAFTER_EMULATOR", SUSPENDAFTER_TOLD_EMULATOR},
    {"SUSPENDAFTER_PROBE", SUSPENDAFTER_TOLD_PROBE},
    {"SUSPENDAFTER_PAGES", SUSPENDAFTER_TOLD_PAGES},
    {"SUSPENDAFTER_STATIC", SUSPENDAFTER_TOLD_STATIC},
};

// Read once, and never changed, whichever thread asks.
const std::string &
told(Value v)
{
	static const std::vector<std::string> values = [] {
		std::vector<std::string> all;
		for (const Told &t : kTold) {
			const char *set = std::getenv(t.name);
			all.emplace_back(set != nullptr ? set : t.built);
		}
		return all;
	}();
	return values[v];
}

// The runner runs no case until it knows what to test, and fails: a fatal
// failure here would have GoogleTest report each case skipped.
class Known : public testing::Environment {
	void
	SetUp() override
	{
		for (Value v : {kProgram, kPages})
			if (told(v).empty()) {
				std::cerr << kTold[v].name
					  << " is empty, in the environment "
					     "or, where that does not set it, "
					     "in the build (tests/README.md)\n";
				std::exit(1);
			}
	}
};

[[maybe_unused]] testing::Environment *const kKnown =
    testing::AddGlobalTestEnvironment(new Known);

// binfmt_misc's entry for the emulator, as Debian names it (qemu-ARCH: the
// emulator's name without -static): whether it runs the program, keeping
// the invocation name (P) and with the emulator opened when the entry was
// made (F); and its interpreter.
struct Binfmt {
	bool runs = false;
	std::string interpreter;
};

const Binfmt &
binfmt()
{
	static const Binfmt entry = [] {
		Binfmt b;
		const std::string &qemu = emulator();
		if (qemu.empty())
			return b;
		std::string name = qemu.substr(qemu.rfind('/') + 1);
		const std::string suffix = "-static";
		if (name.size() > suffix.size() &&
		    name.compare(name.size() - suffix.size(), suffix.size(),
			suffix) == 0)
			name.erase(name.size() - suffix.size());
		std::ifstream f("/proc/sys/fs/binfmt_misc/" + name);
		std::string state;
		std::string line;
		std::string flags;
		std::getline(f, state);
		while (std::getline(f, line))
			if (line.rfind("flags: ", 0) == 0)
				flags = line.substr(7);
			else if (line.rfind("interpreter ", 0) == 0)
				b.interpreter = line.substr(12);
		b.runs = state == "enabled" &&
		    flags.find('P') != std::string::npos &&
		    flags.find('F') != std::string::npos;
		return b;
	}();
	return entry;
}

} // namespace

const std::string &
program()
{
	return told(kProgram);
}

const std::string &
emulator()
{
	return told(kEmulator);
}

const std::string &
probe()
{
	return told(kProbe);
}

std::string
page(const std::string &name)
{
	return told(kPages) + "/" + name;
}

bool
static_program()
{
	const std::string &s = told(kStatic);
	return s == "ON" || s == "1";
}

const char *
emulated()
{
	static const std::string why =
	    "the program is another architecture's, run by " + emulator();
	return emulator().empty() ? nullptr : why.c_str();
}

bool
by_emulator()
{
	return !emulator().empty() && !binfmt().runs;
}

const std::string &
binfmt_interpreter()
{
	static const std::string none;
	return binfmt().runs ? binfmt().interpreter : none;
}

char
proc_state(pid_t pid, pid_t *ppid, pid_t *pgid)
{
	std::string path = "/proc/" + std::to_string(pid) + "/stat";
	std::ifstream f(path);
	std::string line;
	std::getline(f, line);
	// The name, in parentheses, may hold anything: what follows the
	// last parenthesis is "S PPID PGID ...".
	size_t at = line.rfind(')');
	if (at == std::string::npos)
		return 0;
	std::istringstream fields(line.substr(at + 1));
	char state = 0;
	long parent = 0;
	long group = 0;
	if (!(fields >> state >> parent >> group))
		return 0;
	if (ppid != nullptr)
		*ppid = pid_t(parent);
	if (pgid != nullptr)
		*pgid = pid_t(group);
	return state;
}

bool
is_stopped(pid_t pid)
{
	char state = proc_state(pid);
	return state == 'T' || state == 't';
}

Ids
ids_of(pid_t pid, size_t level)
{
	Ids ids;
	std::ifstream f("/proc/" + std::to_string(pid) + "/status");
	for (std::string line; std::getline(f, line);) {
		bool group = line.rfind("NSpgid:", 0) == 0;
		if (!group && line.rfind("NSpid:", 0) != 0)
			continue;
		std::istringstream in(line.substr(line.find(':') + 1));
		std::vector<long> each{std::istream_iterator<long>(in), {}};
		if (!group)
			ids.levels = each.size();
		if (level < each.size())
			(group ? ids.pgid : ids.pid) = pid_t(each[level]);
	}
	return ids;
}

double
seconds_since(std::chrono::steady_clock::time_point t)
{
	std::chrono::duration<double> d = std::chrono::steady_clock::now() - t;
	return d.count();
}

// SPDX-License-Identifier: ISC
//
// The static build needs nothing at run time: no interpreter, no shared
// library, no glibc inside; copied alone into an empty directory and run
// there under chroot as a job of a job-control shell, it stops, and fg
// ends it with status 0.

#include "cases.h"
#include "job.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The cases of a static build, which the runner is told the program is.
#define SKIP_UNLESS_STATIC()                                                   \
	do {                                                                   \
		if (!static_program())                                         \
			GTEST_SKIP() << "the program under test is not a "     \
					"static build (SUSPENDAFTER_STATIC)";  \
	} while (0)

TEST(Static, NoInterpreterNoDynamicSectionNoGlibc)
{
	SKIP_UNLESS_STATIC();
	std::string elf = read_file(program());
	ASSERT_EQ(elf.compare(0, SELFMAG, ELFMAG), 0) << "not ELF";
	std::vector<uint64_t> types = segments(elf);
	ASSERT_GT(types.size(), 0U);
	for (uint64_t type : types) {
		EXPECT_NE(type, uint64_t(PT_INTERP)) << "an interpreter";
		EXPECT_NE(type, uint64_t(PT_DYNAMIC))
		    << "a dynamic section: shared libraries, or a static PIE";
	}
	for (const char *mark : {"GLIBC", "glibc", "GNU C Library"})
		EXPECT_EQ(elf.find(mark), std::string::npos)
		    << "\"" << mark << "\" inside: linked against glibc";
}

TEST(Static, AloneInAnEmptyRootStopsAsAJobAndFgEndsItWith0)
{
	SKIP_UNLESS_STATIC();
	if (no_chroot())
		GTEST_SKIP() << "chroot is refused here: it needs root";
	char dir[] = "/tmp/suspendafter-root.XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string root = dir;
	// Where another architecture's program needs its emulator named, the
	// emulator (itself static) goes into the root beside it.
	std::vector<std::string> inside;
	std::vector<std::string> copied;
	for (const auto &w : program_words()) {
		std::string name = w == program() ? "/suspendafter" :
		    w[0] == '/'                   ? "/emulator" :
						    "";
		if (name.empty()) {
			inside.push_back(w);
			continue;
		}
		ASSERT_TRUE(copy_in(w, root + name));
		inside.push_back(name);
		copied.push_back(root + name);
	}

	// The job's standard error joins the script's output; bash's own
	// notices are not looked at.
	const char *script =
	    "set -m; chroot \"$@\" 1 2>&1; "
	    "echo \"stopped=$?\"; fg >/dev/null 2>&1; echo \"fg=$?\"";
	JobSpec s;
	s.path = BASH_BIN;
	s.argv = {"bash", "-c", script, "bash", root};
	s.argv.insert(s.argv.end(), inside.begin(), inside.end());
	Job job = start(s);
	Outcome o = finish(job);
	EXPECT_EQ(
	    o.out, "stopped=" + std::to_string(kStoppedStatus) + "\nfg=0\n");
	EXPECT_EQ(o.status, 0);
	for (const auto &f : copied)
		std::remove(f.c_str());
	rmdir(dir);
}

} // namespace

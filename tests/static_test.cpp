// SPDX-License-Identifier: ISC
//
// The static build needs nothing at run time: no interpreter, no shared
// library, no glibc inside; copied alone into an empty directory and run
// there under chroot as a job of a job-control shell, it stops, and fg
// ends it with status 0.

#include "job.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string
read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(f), {}};
}

TEST(Static, NoInterpreterNoDynamicSectionNoGlibc)
{
	std::string elf = read_file(program());
	ASSERT_GE(elf.size(), sizeof(Elf64_Ehdr));
	Elf64_Ehdr eh;
	elf.copy(reinterpret_cast<char *>(&eh), sizeof eh);
	ASSERT_EQ(eh.e_ident[EI_CLASS], ELFCLASS64);
	ASSERT_GE(
	    elf.size(), eh.e_phoff + size_t(eh.e_phnum) * sizeof(Elf64_Phdr));
	for (int i = 0; i < eh.e_phnum; i++) {
		Elf64_Phdr ph;
		elf.copy(reinterpret_cast<char *>(&ph), sizeof ph,
		    eh.e_phoff + size_t(i) * sizeof ph);
		EXPECT_NE(ph.p_type, unsigned(PT_INTERP)) << "an interpreter";
		EXPECT_NE(ph.p_type, unsigned(PT_DYNAMIC))
		    << "a dynamic section: shared libraries, or a static PIE";
	}
	for (const char *mark : {"GLIBC", "glibc", "GNU C Library"})
		EXPECT_EQ(elf.find(mark), std::string::npos)
		    << "\"" << mark << "\" inside: linked against glibc";
}

TEST(Static, AloneInAnEmptyRootStopsAsAJobAndFgEndsItWith0)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "chroot needs root";
	char dir[] = "/tmp/suspendafter-root.XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string root = dir, copy = root + "/suspendafter";
	{
		std::ofstream f(copy, std::ios::binary);
		f << read_file(program());
	}
	ASSERT_EQ(chmod(copy.c_str(), 0755), 0);

	// The job's standard error joins the script's output; bash's own
	// notices are not looked at.
	JobSpec s;
	s.path = BASH_BIN;
	s.argv = {"bash", "-c",
	    "set -m; chroot \"$1\" /suspendafter 1 2>&1; "
	    "echo \"stopped=$?\"; fg >/dev/null 2>&1; echo \"fg=$?\"",
	    "bash", root};
	Job job = start(s);
	Outcome o = finish(job);
	EXPECT_EQ(o.out, "stopped=148\nfg=0\n");
	EXPECT_EQ(o.status, 0);
	std::remove(copy.c_str());
	rmdir(dir);
}

} // namespace

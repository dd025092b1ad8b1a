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
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string
read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(f), {}};
}

// A field of the ELF file, of `size` bytes at `at`, in its byte order; 0
// past the end.
uint64_t
field(const std::string &elf, size_t at, size_t size)
{
	if (at + size > elf.size())
		return 0;
	bool big = elf[EI_DATA] == ELFDATA2MSB;
	uint64_t v = 0;
	for (size_t i = 0; i < size; i++) {
		auto byte = static_cast<unsigned char>(
		    elf[at + (big ? i : size - 1 - i)]);
		v = v << 8 | byte;
	}
	return v;
}

// Of either class and either byte order: every architecture's build.
TEST(Static, NoInterpreterNoDynamicSectionNoGlibc)
{
	std::string elf = read_file(program());
	ASSERT_GE(elf.size(), sizeof(Elf32_Ehdr));
	ASSERT_EQ(elf.compare(0, SELFMAG, ELFMAG), 0) << "not ELF";
	bool wide = elf[EI_CLASS] == ELFCLASS64;
	size_t phoff = field(elf,
	    wide ? offsetof(Elf64_Ehdr, e_phoff) :
		   offsetof(Elf32_Ehdr, e_phoff),
	    wide ? 8 : 4);
	size_t phentsize = field(elf,
	    wide ? offsetof(Elf64_Ehdr, e_phentsize) :
		   offsetof(Elf32_Ehdr, e_phentsize),
	    2);
	size_t phnum = field(elf,
	    wide ? offsetof(Elf64_Ehdr, e_phnum) :
		   offsetof(Elf32_Ehdr, e_phnum),
	    2);
	ASSERT_GT(phnum, 0u);
	ASSERT_GE(elf.size(), phoff + phnum * phentsize);
	for (size_t i = 0; i < phnum; i++) {
		uint64_t type = field(elf, phoff + i * phentsize, 4);
		EXPECT_NE(type, uint64_t(PT_INTERP)) << "an interpreter";
		EXPECT_NE(type, uint64_t(PT_DYNAMIC))
		    << "a dynamic section: shared libraries, or a static PIE";
	}
	for (const char *mark : {"GLIBC", "glibc", "GNU C Library"})
		EXPECT_EQ(elf.find(mark), std::string::npos)
		    << "\"" << mark << "\" inside: linked against glibc";
}

// Copies a file into the root, executable.
testing::AssertionResult
copy_in(const std::string &from, const std::string &to)
{
	{
		std::ofstream f(to, std::ios::binary);
		f << read_file(from);
	}
	if (chmod(to.c_str(), 0755) != 0)
		return testing::AssertionFailure() << "cannot copy " << from;
	return testing::AssertionSuccess();
}

// Where another architecture's program needs its emulator named, the
// emulator (itself static) goes into the root beside it.
TEST(Static, AloneInAnEmptyRootStopsAsAJobAndFgEndsItWith0)
{
	// chroot needs root, and a container may refuse it even to root.
	pid_t probe = fork();
	if (probe == 0)
		_exit(chroot("/") == 0 ? 0 : 1);
	int st = 0;
	if (probe == -1 || waitpid(probe, &st, 0) != probe || !WIFEXITED(st) ||
	    WEXITSTATUS(st) != 0)
		GTEST_SKIP() << "chroot is refused here: it needs root";
	char dir[] = "/tmp/suspendafter-root.XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string root = dir;
	std::vector<std::string> inside, copied;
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
	JobSpec s;
	s.path = BASH_BIN;
	s.argv = {"bash", "-c",
	    "set -m; chroot \"$@\" 1 2>&1; "
	    "echo \"stopped=$?\"; fg >/dev/null 2>&1; echo \"fg=$?\"",
	    "bash", root};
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

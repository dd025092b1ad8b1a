// SPDX-License-Identifier: ISC
//
// The static build needs nothing at run time: no interpreter, no shared
// library, no glibc inside; copied alone into an empty directory and run
// there under chroot as a job of a job-control shell, it stops, and fg
// ends it with status 0. Beside it in a root that holds only busybox, the
// probe runs by its name.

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
#include <regex>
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

// The types of the ELF file's segments, of either class and either byte
// order: every architecture's build. None where it is no ELF file.
std::vector<uint64_t>
segments(const std::string &elf)
{
	std::vector<uint64_t> types;
	if (elf.size() < sizeof(Elf32_Ehdr) ||
	    elf.compare(0, SELFMAG, ELFMAG) != 0)
		return types;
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
	for (size_t i = 0; i < phnum; i++) {
		size_t at = phoff + i * phentsize;
		if (at + phentsize > elf.size())
			break;
		types.push_back(field(elf, at, 4));
	}
	return types;
}

TEST(Static, NoInterpreterNoDynamicSectionNoGlibc)
{
	SKIP_UNLESS_STATIC();
	std::string elf = read_file(program());
	ASSERT_EQ(elf.compare(0, SELFMAG, ELFMAG), 0) << "not ELF";
	std::vector<uint64_t> types = segments(elf);
	ASSERT_GT(types.size(), 0u);
	for (uint64_t type : types) {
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
// Whether chroot is refused here: it needs root, and a container may
// refuse it even to root.
bool
no_chroot()
{
	pid_t child = fork();
	if (child == 0)
		_exit(chroot("/") == 0 ? 0 : 1);
	int st = 0;
	return child == -1 || waitpid(child, &st, 0) != child ||
	    !WIFEXITED(st) || WEXITSTATUS(st) != 0;
}

TEST(Static, AloneInAnEmptyRootStopsAsAJobAndFgEndsItWith0)
{
	SKIP_UNLESS_STATIC();
	if (no_chroot())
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

// The static tarball's probe, in a root that holds only it and a static
// busybox (the probe's case, whatever the build of the program), with /proc
// mounted in a mount namespace of its own: started by its name in the program's
// place, as a job of bash, it sees the job's shell as its parent, and adds its
// line to standard error.
TEST(Static, ProbeByItsNameInARootOfBusyboxAlone)
{
	if (probe().empty())
		GTEST_SKIP() << "no probe to test (SUSPENDAFTER_PROBE)";
	if (no_chroot())
		GTEST_SKIP() << "chroot is refused here: it needs root";
	if (system("unshare -m mount -t proc proc /proc >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "a /proc of its own is refused here "
				"(unshare -m mount -t proc proc /proc)";
	std::string busybox;
	for (const char *dir : {"/bin", "/usr/bin", "/sbin", "/usr/sbin"})
		if (access((std::string(dir) + "/busybox").c_str(), X_OK) ==
		    0) {
			busybox = std::string(dir) + "/busybox";
			break;
		}
	if (busybox.empty())
		GTEST_SKIP() << "busybox is not installed "
				"(apt-get install busybox-static)";
	for (uint64_t type : segments(read_file(busybox)))
		if (type == PT_INTERP)
			GTEST_SKIP() << busybox << " is not static "
				     << "(apt-get install busybox-static)";
	char dir[] = "/tmp/suspendafter-busybox.XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string root = dir;
	for (const char *sub : {"/bin", "/proc", "/tmp"})
		ASSERT_EQ(mkdir((root + sub).c_str(), 0755), 0) << sub;
	ASSERT_TRUE(copy_in(busybox, root + "/bin/busybox"));
	for (const char *applet : {"sh", "awk", "mount", "sleep", "tr"})
		ASSERT_EQ(
		    symlink("busybox", (root + "/bin/" + applet).c_str()), 0)
		    << applet;
	ASSERT_TRUE(copy_in(probe(), root + "/bin/suspendafter-probe"));

	JobSpec s;
	s.path = BASH_BIN;
	s.argv = {"bash", "-c",
	    "set -m; echo before >\"$1/tmp/err\"; unshare -m chroot \"$1\" "
	    "sh -c 'mount -t proc proc /proc && PATH=/bin exec "
	    "suspendafter-probe 1' 2>>\"$1/tmp/err\"; cat \"$1/tmp/err\"",
	    "bash", root};
	Job job = start(s);
	pid_t shell = job.pid;
	Outcome o = finish(job);
	EXPECT_TRUE(std::regex_match(o.out,
	    std::regex("before\npid=[1-9][0-9]* leads=yes tstp=default "
		       "view=all orphaned=no tracer=- parent=bash\\(" +
		std::to_string(shell) +
		"\\) fg=(-|yes|no) -- the job stops\n")))
	    << o.out << o.err;
	EXPECT_EQ(o.status, 0);
	EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

} // namespace

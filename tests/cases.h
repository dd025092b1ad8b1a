// SPDX-License-Identifier: ISC
//
// What the cases of more than one file take: the probe's words, the ELF
// segments of a file, and a root of a case's own under chroot.
#pragma once

#include "job.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// For a case of the probe, or of the pages: skips it where the runner is
// told of no probe.
#define SKIP_UNLESS_PROBE()                                                    \
	do {                                                                   \
		if (probe().empty())                                           \
			GTEST_SKIP()                                           \
			    << "no probe to test (SUSPENDAFTER_PROBE)";        \
	} while (0)

// The words that end the probe's line, and that man/starters.md's rows
// use: outcomes::job_stops and the others of src/outcomes.def.
namespace outcomes {
#define OUTCOME(name, words) constexpr char name[] = words;
#include "outcomes.def"
#undef OUTCOME
} // namespace outcomes

// The words that run the probe under test from a shell, as
// program_words() runs the program: the probe, or, where this build's is
// another architecture's and binfmt_misc does not run it, its emulator
// and what the emulator needs to run it.
inline std::vector<std::string>
probe_words()
{
	if (by_emulator())
		return {emulator(), "-0", "suspendafter-probe", probe()};
	return {probe()};
}

inline std::string
read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(f), {}};
}

// A field of the ELF file, of `size` bytes at `at`, in its byte order; 0
// past the end.
inline uint64_t
elf_field(const std::string &elf, size_t at, size_t size)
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
inline std::vector<uint64_t>
segments(const std::string &elf)
{
	std::vector<uint64_t> types;
	if (elf.size() < sizeof(Elf32_Ehdr) ||
	    elf.compare(0, SELFMAG, ELFMAG) != 0)
		return types;
	bool wide = elf[EI_CLASS] == ELFCLASS64;
	size_t phoff = elf_field(elf,
	    wide ? offsetof(Elf64_Ehdr, e_phoff) :
		   offsetof(Elf32_Ehdr, e_phoff),
	    wide ? 8 : 4);
	size_t phentsize = elf_field(elf,
	    wide ? offsetof(Elf64_Ehdr, e_phentsize) :
		   offsetof(Elf32_Ehdr, e_phentsize),
	    2);
	size_t phnum = elf_field(elf,
	    wide ? offsetof(Elf64_Ehdr, e_phnum) :
		   offsetof(Elf32_Ehdr, e_phnum),
	    2);
	for (size_t i = 0; i < phnum; i++) {
		size_t at = phoff + i * phentsize;
		if (at + phentsize > elf.size())
			break;
		types.push_back(elf_field(elf, at, 4));
	}
	return types;
}

// Copies a file into a root, executable.
inline testing::AssertionResult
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

// Whether chroot is refused here: it needs root, and a container may
// refuse it even to root.
inline bool
no_chroot()
{
	pid_t child = fork();
	if (child == 0)
		_exit(chroot("/") == 0 ? 0 : 1);
	int st = 0;
	return child == -1 || waitpid(child, &st, 0) != child ||
	    !WIFEXITED(st) || WEXITSTATUS(st) != 0;
}

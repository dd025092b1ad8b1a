/* SPDX-License-Identifier: ISC */
/*
 * The floor of the probe: the least that its line can cost, every
 * process's /proc/N/stat read once (each open, read and closed in turn)
 * and one line written to standard error, with nothing decided. Built as
 * the probe is, dynamically beside the default build and statically
 * against musl beside the static one, so that what it is weighed against
 * differs in the work alone.
 */
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

int
main(void)
{
	DIR *dir = opendir("/proc");
	if (dir == NULL)
		return 1;
	int procfd = dirfd(dir);
	unsigned long seen = 0;
	struct dirent *e;
	while ((e = readdir(dir)) != NULL) {
		/* A process's directory is its number; the rest is not. */
		if (e->d_name[0] < '1' || e->d_name[0] > '9')
			continue;
		char path[sizeof e->d_name + sizeof "/stat"];
		size_t len = strlen(e->d_name);
		memcpy(path, e->d_name, len);
		memcpy(path + len, "/stat", sizeof "/stat");
		char buf[1024];
		/* One that has ended since the listing is passed over. */
		int fd = openat(procfd, path, O_RDONLY | O_CLOEXEC);
		if (fd == -1)
			continue;
		if (read(fd, buf, sizeof buf) > 0)
			seen++;
		close(fd);
	}
	closedir(dir);

	/* The line: how many were read, as digits, with no stdio. */
	char line[24];
	char *p = line + sizeof line;
	*--p = '\n';
	do
		*--p = (char)('0' + seen % 10);
	while ((seen /= 10) != 0);
	size_t n = (size_t)(line + sizeof line - p);
	return write(STDERR_FILENO, p, n) == (ssize_t)n ? 0 : 1;
}

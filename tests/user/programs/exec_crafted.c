/*
 * Runs each crafted image of /user/crafted (made by craft.py) in a child:
 * an error from execve comes back as the child's exit code, a failure past
 * the point of no return as its death, a good image runs to its end.
 */
#include <stdlib.h>
#include <string.h>
#include "telvo.h"

static char table[4096];

int main(void)
{
	long fd = sys4(openat, AT_FDCWD, "/user/crafted/table", O_RDONLY, 0);
	CHECK(fd >= 0, "open the table (%ld)", fd);
	if (fd < 0)
		return telvo_failures();
	long len = sys3(read, fd, table, sizeof(table) - 1);
	sys1(close, fd);
	CHECK(len > 0, "read the table (%ld)", len);
	if (len <= 0)
		return telvo_failures();
	table[len] = 0;

	for (char *line = strtok(table, "\n"); line; line = strtok(NULL, "\n")) {
		char *space = strchr(line, ' ');
		if (!space)
			continue;
		*space = 0;
		int want = (int)strtol(space + 1, NULL, 0);
		char path[128] = "/user/crafted/";
		strncat(path, line, sizeof(path) - strlen(path) - 1);
		char *argv[] = { path, NULL };
		char *envp[] = { NULL };

		long pid = sys0(fork);
		if (pid == 0) {
			long ret = sys3(execve, path, argv, envp);
			sys1(exit_group, -ret);
		}
		int status = -1;
		long got = sys4(wait4, pid, &status, 0, 0);
		telvo_check(got == pid && status == want, "%s: status %#x (expected %#x)", line, status, want);
	}
	return telvo_failures();
}

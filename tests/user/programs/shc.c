/*
 * Runs its arguments, joined by spaces, as one busybox shell command line:
 * the manifest splits on spaces, so a pipeline cannot be one argument there.
 */
#include <string.h>
#include "telvo.h"

static char line[1024];

int main(int argc, char **argv)
{
	size_t n = 0;

	for (int i = 1; i < argc; i++) {
		size_t len = strlen(argv[i]);
		if (n + len + 2 > sizeof(line))
			return 125;
		if (i > 1)
			line[n++] = ' ';
		memcpy(line + n, argv[i], len);
		n += len;
	}
	char *args[] = { "sh", "-c", line, 0 };
	long err = sys3(execve, "/user/busybox", args, telvo_start.envp);
	telvo_note("execve of busybox failed: %ld", err);
	return 126;
}

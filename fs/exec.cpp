// Executing programs.
#include <telvo/binfmts.h>
#include <telvo/errno.h>

// TODO: program loading; until it exists no program is found.
extern "C" int kernel_execve(const char *filename, const char *const *argv, const char *const *envp)
{
	(void)filename;
	(void)argv;
	(void)envp;
	return -ENOENT;
}

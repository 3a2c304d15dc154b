/*
 * Start-up, newlib's system hooks over the raw calls, and the reporting
 * helpers of the test programs.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include "telvo.h"

/* newlib's error variable: its hooks report failures there. */
int *__errno(void);
extern char **environ;
int main(int argc, char **argv, char **envp);

struct telvo_start telvo_start;

/* Without the C library's start files: its init/fini arrays run bare. */
void __libc_init_array(void);
void _init(void);
void _fini(void);
void _init(void) {}
void _fini(void) {}

void __telvo_start(uint32_t *sp) __attribute__((noreturn, used));
void __telvo_start(uint32_t *sp)
{
	char **p;

	telvo_start.sp = sp;
	telvo_start.argc = (int)sp[0];
	telvo_start.argv = (char **)(sp + 1);
	telvo_start.envp = telvo_start.argv + telvo_start.argc + 1;
	for (p = telvo_start.envp; *p; p++)
		;
	telvo_start.auxv = (const uint32_t *)(p + 1);
	environ = telvo_start.envp;
	__libc_init_array();
	/* Unbuffered: a program that dies must not lose what it printed. */
	setvbuf(stdout, NULL, _IONBF, 0);
	setvbuf(stderr, NULL, _IONBF, 0);
	exit(main(telvo_start.argc, telvo_start.argv, telvo_start.envp));
}

uint32_t telvo_getauxval(uint32_t type, uint32_t dflt)
{
	for (const uint32_t *a = telvo_start.auxv; a[0]; a += 2)
		if (a[0] == type)
			return a[1];
	return dflt;
}

static long set_errno(long ret)
{
	if (ret < 0 && ret > -4096) {
		*__errno() = (int)-ret;
		return -1;
	}
	return ret;
}

/* newlib's hooks. */
void _exit(int status)
{
	sys1(exit_group, status);
	for (;;)
		;
}

int _write(int fd, const void *buf, size_t len) { return (int)set_errno(sys3(write, fd, buf, len)); }
int _read(int fd, void *buf, size_t len) { return (int)set_errno(sys3(read, fd, buf, len)); }
int _close(int fd) { return (int)set_errno(sys1(close, fd)); }
int _lseek(int fd, int off, int whence) { return (int)set_errno(sys3(lseek, fd, off, whence)); }
int _open(const char *path, int flags, int mode) { return (int)set_errno(sys4(openat, AT_FDCWD, path, flags, mode)); }
int _isatty(int fd) { (void)fd; return 0; }
int _getpid(void) { return (int)sys0(getpid); }
int _kill(int pid, int sig) { return (int)set_errno(sys2(kill, pid, sig)); }
int _fstat(int fd, struct stat *st)
{
	(void)fd;
	memset(st, 0, sizeof(*st));
	st->st_mode = S_IFCHR;
	return 0;
}

/* The heap grows by the break; the kernel answers with the break in force. */
void *_sbrk(ptrdiff_t incr)
{
	static uintptr_t cur;
	uintptr_t old, want;

	if (!cur)
		cur = (uintptr_t)sys1(brk, 0);
	old = cur;
	want = old + (uintptr_t)incr;
	if ((uintptr_t)sys1(brk, want) != want) {
		*__errno() = ENOMEM;
		return (void *)-1;
	}
	cur = want;
	return (void *)old;
}

static int checks, failures;

void telvo_check(int cond, const char *fmt, ...)
{
	va_list ap;

	checks++;
	if (!cond)
		failures++;
	printf("%sok %d - ", cond ? "" : "not ", checks);
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
}

void telvo_note(const char *fmt, ...)
{
	va_list ap;

	printf("# ");
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
}

int telvo_failures(void) { return failures; }

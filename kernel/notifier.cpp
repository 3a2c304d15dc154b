// Notifier chains.
#include <telvo/kdebug.h>

/*
 * TODO: the atomic notifier chains and the die chain registered on them.
 * Until anything can register, nobody answers.
 */
extern "C" int notify_die(enum die_val val, const char *str, struct pt_regs *regs, long err, int trap, int sig)
{
	(void)val;
	(void)str;
	(void)regs;
	(void)err;
	(void)trap;
	(void)sig;
	return NOTIFY_DONE;
}

/*
 * Controlling terminals and job control.
 *
 * TODO: acquisition at open, the session's terminal, hangup signalling and
 * the secure attention key; until they exist no task has a controlling
 * terminal and these calls do nothing.
 */
#include <telvo/tty.h>

extern "C" struct tty_struct *get_current_tty(void)
{
	return nullptr;
}

extern "C" void tty_open_proc_set_tty(struct file *filp, struct tty_struct *tty)
{
}

extern "C" void session_clear_tty(struct pid *session)
{
}

extern "C" int tty_signal_session_leader(struct tty_struct *tty, int exit_session)
{
	return 0;
}

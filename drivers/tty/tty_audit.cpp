// Tty input auditing.
#include <telvo/tty.h>

// TODO: input auditing is not built; typed input is not recorded.
extern "C" void tty_audit_add_data(const struct tty_struct *tty, const void *data, size_t size)
{
}

extern "C" void tty_audit_push(void)
{
}

extern "C" void tty_audit_tiocsti(const struct tty_struct *tty, u8 ch)
{
}

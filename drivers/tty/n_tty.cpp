// The default line discipline.
#include <telvo/tty.h>

// TODO: register the line discipline once the tty core exists.
extern "C" void n_tty_init(void)
{
}

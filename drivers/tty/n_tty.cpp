// The default line discipline.

// TODO: register the line discipline once the tty core exists.
extern "C" void n_tty_init(void)
{
}

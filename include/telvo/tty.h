#pragma once
// The tty layer's calls from the console and log code.

extern "C" {
// Tells the pollers of the console device's "active" attribute that the
// console list changed.
void console_sysfs_notify(void);
// Registers the default line discipline.
void n_tty_init(void);
// Registers the terminal devices (/dev/console).
int tty_init(void);
}

#pragma once
// The tty core's internal calls between its own files.
#include <telvo/tty.h>

#define TTY_MAJOR 4
#define TTYAUX_MAJOR 5

extern "C" {
// The name of line index of driver (64 bytes at p): "%s%d" with name_base,
// the plain name for unnumbered nodes, or the pseudo-terminal form.
void tty_line_name(struct tty_driver *driver, int index, char *p);
void pty_line_name(struct tty_driver *driver, int index, char *p);
// A driver covering device (newest first), with a reference, and the
// line's index; none when no driver covers it.
struct tty_driver *get_tty_driver(dev_t device, int *index);
// Starts the virtual terminals with the console file operations.
int vty_init(const struct file_operations *console_fops);
}

/*
 * Open-file references.
 *
 * TODO: reference counts and deferred closes (subsystem 14); no file can be
 * opened yet, so there is nothing to drop or flush.
 */
#include <telvo/fs.h>

extern "C" {
void fput(struct file *file) {}
void flush_delayed_fput(void) {}
}

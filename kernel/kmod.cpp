/*
 * Loading modules on demand.
 *
 * TODO: running "/sbin/modprobe" through the user-mode helper (subsystem
 * 32); there are no modules to load yet, so every request finds none.
 */
#include <telvo/kmod.h>
#include <telvo/errno.h>

extern "C" int __request_module(bool wait, const char *fmt, ...)
{
	return -ENOENT;
}

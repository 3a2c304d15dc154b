/*
 * Hardened user copies: a kernel range copied to or from user space must lie
 * inside one valid object.
 *
 * TODO: check the range against the slab object, the stack frame or the
 * page block it lies in, and stop the kernel with a report when it
 * overlaps none; the allocators cannot answer that yet.
 */
#include <telvo/types.h>
#include <telvo/uaccess.h>

extern "C" void __check_object_size(const void *ptr, unsigned long n, bool to_user) {}

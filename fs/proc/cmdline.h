#pragma once
/*
 * The text of a process's cmdline file from its argument and environment
 * bounds, over any address-space reader (the host tests use a fake one).
 * Mem provides read(addr, buf, len) -> bytes read (0 or less: none) and
 * copy_out(dst, src, n) -> bytes not copied.
 */
#include <telvo/types.h>
#include <telvo/errno.h>

#ifndef __user
#define __user
#endif

constexpr size_t PROC_CMDLINE_CHUNK = 4096;

struct proc_cmdline_bounds {
	unsigned long arg_start, arg_end, env_start, env_end;
};

// A title written over the arguments: the first string there, within one page.
template <typename Mem>
ssize_t proc_cmdline_title(Mem &mem, char __user *buf, size_t count, unsigned long pos, unsigned long arg_start,
			   char *page)
{
	if (pos >= PROC_CMDLINE_CHUNK)
		return 0;
	int got = mem.read(arg_start, page, (int)PROC_CMDLINE_CHUNK);
	if (got <= 0)
		return 0;
	size_t len = 0;
	while (len < (size_t)got && page[len])
		len++;
	if (len < (size_t)got)
		len++;
	if (len <= pos)
		return 0;
	len -= pos;
	if (len > count)
		len = count;
	size_t left = mem.copy_out(buf, page + pos, len);
	if (left == len)
		return -EFAULT;
	return (ssize_t)(len - left);
}

template <typename Mem>
ssize_t proc_cmdline_read(Mem &mem, struct proc_cmdline_bounds b, char __user *buf, size_t count,
			  unsigned long pos, char *page)
{
	if (!b.env_end)
		return 0;
	if (b.arg_start >= b.arg_end)
		return 0;
	// Only an environment right after the arguments may carry a long title.
	if (b.env_start != b.arg_end || b.env_end < b.env_start)
		b.env_start = b.env_end = b.arg_end;
	unsigned long len = b.env_end - b.arg_start;
	if (pos >= len)
		return 0;
	if (count > len - pos)
		count = len - pos;
	if (!count)
		return 0;

	char c;
	if (mem.read(b.arg_end - 1, &c, 1) == 1 && c)
		return proc_cmdline_title(mem, buf, count, pos, b.arg_start, page);

	unsigned long p = b.arg_start + pos;
	if (p < b.arg_start || p >= b.arg_end)
		return 0;
	if (count > b.arg_end - p)
		count = b.arg_end - p;
	ssize_t len_done = 0;
	while (count) {
		size_t size = count < PROC_CMDLINE_CHUNK ? count : PROC_CMDLINE_CHUNK;
		int got = mem.read(p, page, (int)size);
		if (got <= 0)
			break;
		size_t copied = (size_t)got - mem.copy_out(buf, page, (size_t)got);
		if (!copied) {
			if (!len_done)
				len_done = -EFAULT;
			break;
		}
		p += copied;
		buf += copied;
		len_done += (ssize_t)copied;
		count -= copied;
	}
	return len_done;
}

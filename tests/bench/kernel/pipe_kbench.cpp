// Pipes from inside the kernel: a page written and read back against a
// plain copy of the page, and the readiness check of a ready pipe against
// a call.
#include "kbench.h"
#include <telvo/pipe_fs_i.h>
#include <telvo/poll.h>
#include <telvo/file.h>
#include <telvo/fs.h>
#include <telvo/mm.h>

namespace {
alignas(64) u8 page_buf[PAGE_SIZE];
} // namespace

// One page through the ring: the merge-free write path and a whole-buffer
// read (the spare page is recycled, so no allocation per round).
KBENCH(pipe_page_round_trip, memcpy, PAGE_SIZE, 1000)
{
	struct file *res[2];
	loff_t pos = 0;

	if (create_pipe_files(res, 0))
		return;
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		ssize_t w = kernel_write(res[1], page_buf, PAGE_SIZE, &pos);
		ssize_t r = kernel_read(res[0], page_buf, PAGE_SIZE, &pos);
		kbench_keep(w);
		kbench_keep(r);
	}
	kbench_stop(b);
	fput(res[0]);
	fput(res[1]);
	flush_delayed_fput();
}

// The poll operation of a pipe with data, registering on its queues as the
// first pass of poll does.
KBENCH(pipe_poll_ready, call, 0, 1000)
{
	struct file *res[2];
	loff_t pos = 0;

	if (create_pipe_files(res, 0))
		return;
	(void)kernel_write(res[1], "x", 1, &pos);
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		struct poll_wqueues table;
		poll_initwait(&table);
		__poll_t mask = vfs_poll(res[0], &table.pt);
		poll_freewait(&table);
		kbench_keep(mask);
	}
	kbench_stop(b);
	fput(res[0]);
	fput(res[1]);
	flush_delayed_fput();
}

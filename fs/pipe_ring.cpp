/*
 * The parts of a pipe that need no file: the buffer operations shared with
 * splicing, and the rounding of ring sizes.
 */
#include <telvo/pipe_fs_i.h>
#include <telvo/mm.h>
#include <telvo/pagemap.h>
#include <telvo/page-flags.h>
#include <telvo/bitops.h>
#include <telvo/bug.h>

extern "C" {

bool generic_pipe_buf_get(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	struct page *page = buf->page;

	if (WARN_ON_ONCE(page_ref_count(page) <= 0))
		return false;
	get_page(page);
	return true;
}

void generic_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf) { put_page(buf->page); }

bool generic_pipe_buf_try_steal(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	struct page *page = buf->page;

	if (page_ref_count(page) == 1) {
		lock_page(page);
		return true;
	}
	return false;
}

constinit const struct pipe_buf_operations default_pipe_buf_ops = {
	nullptr,
	generic_pipe_buf_release,
	generic_pipe_buf_try_steal,
	generic_pipe_buf_get,
};

constinit const struct pipe_buf_operations nosteal_pipe_buf_ops = {
	nullptr,
	generic_pipe_buf_release,
	nullptr,
	generic_pipe_buf_get,
};

unsigned int round_pipe_size(unsigned long size)
{
	if (size > (1U << 31))
		return 0;
	if (size < PAGE_SIZE)
		return PAGE_SIZE;
	return 1U << fls_long(size - 1);
}

} // extern "C"

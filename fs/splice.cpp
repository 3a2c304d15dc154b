/*
 * Splicing pages between files and pipes.
 *
 * TODO: splice, vmsplice and tee; only the buffer operations of
 * page-cache references exist yet.
 */
#include <telvo/pipe_fs_i.h>
#include <telvo/mm.h>

namespace {
void page_cache_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf) { put_page(buf->page); }
} // namespace

extern "C" const struct pipe_buf_operations page_cache_pipe_buf_ops = {
	nullptr,
	page_cache_pipe_buf_release,
	nullptr,
	nullptr,
};

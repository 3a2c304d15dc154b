/*
 * Pipes.
 *
 * TODO: the pipe file operations, readers and writers, the page cache of a
 * pipe; only the buffer operations of anonymous pages exist yet.
 */
#include <telvo/pipe_fs_i.h>
#include <telvo/mm.h>

namespace {
void anon_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf) { put_page(buf->page); }
} // namespace

extern "C" const struct pipe_buf_operations default_pipe_buf_ops = {
	nullptr,
	anon_pipe_buf_release,
	nullptr,
	nullptr,
};

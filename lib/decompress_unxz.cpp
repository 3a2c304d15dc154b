// xz streams for the boot-time unpacker, decoded by liblzma.
#include <telvo/decompress.h>
#include <telvo/slab.h>
#include <telvo/vmalloc.h>
#include <telvo/kernel.h>
#include <lzma.h>
#include "decompress_internal.h"

namespace {

constexpr size_t XZ_IOBUF_SIZE = 4096;

__init void *xz_alloc(void *opaque, size_t nmemb, size_t size)
{
	size_t bytes;
	if (__builtin_mul_overflow(nmemb, size, &bytes))
		return nullptr;
	return vmalloc(bytes);
}

__init void xz_free(void *opaque, void *ptr)
{
	vfree(ptr);
}

constinit const lzma_allocator xz_allocator = { xz_alloc, xz_free, nullptr };

__init void report(lzma_ret ret, void (*error)(const char *x))
{
	switch (ret) {
	case LZMA_MEM_ERROR:
	case LZMA_MEMLIMIT_ERROR:
		error("XZ decompressor ran out of memory");
		break;
	case LZMA_FORMAT_ERROR:
		error("Input is not in the XZ format (wrong magic bytes)");
		break;
	case LZMA_OPTIONS_ERROR:
		error("Input was encoded with settings that are not supported by this XZ decoder");
		break;
	case LZMA_DATA_ERROR:
	case LZMA_BUF_ERROR:
		error("XZ-compressed data is corrupt");
		break;
	default:
		error("Bug in the XZ decompressor");
		break;
	}
}

} // namespace

extern "C" __init int unxz(unsigned char *in, long in_size, long (*fill)(void *, unsigned long),
			   long (*flush)(void *, unsigned long), unsigned char *out,
			   long *in_used, void (*error)(const char *x))
{
	lzma_ret ret;
	unsigned char *in_buf = in, *out_buf = out;
	long used = 0;

	if (in_used)
		*in_used = 0;

	// The whole input in memory and room for the whole output: one call.
	if (!fill && !flush) {
		size_t in_pos = 0, out_pos = 0;
		uint64_t memlimit = UINT64_MAX;
		ret = lzma_stream_buffer_decode(&memlimit, 0, &xz_allocator, in, &in_pos,
						in_size > 0 ? in_size : 0, out, &out_pos,
						unbounded_output(out, SIZE_MAX));
		if (in_used)
			*in_used = in_pos;
		if (ret == LZMA_OK)
			return 0;
		report(ret, error);
		return -1;
	}

	lzma_stream s = LZMA_STREAM_INIT;
	s.allocator = &xz_allocator;
	if (!in) {
		in_buf = static_cast<unsigned char *>(kmalloc(XZ_IOBUF_SIZE, GFP_KERNEL));
		in_size = 0;
	}
	if (flush)
		out_buf = static_cast<unsigned char *>(kmalloc(XZ_IOBUF_SIZE, GFP_KERNEL));
	if (!in_buf || !out_buf) {
		error("XZ decompressor ran out of memory");
		goto free_bufs;
	}
	ret = lzma_stream_decoder(&s, UINT64_MAX, 0);
	if (ret != LZMA_OK) {
		report(ret, error);
		goto free_bufs;
	}

	s.next_in = in_buf;
	s.avail_in = in_size > 0 ? in_size : 0;
	s.next_out = out_buf;
	s.avail_out = flush ? XZ_IOBUF_SIZE : unbounded_output(out_buf, SIZE_MAX);
	do {
		if (s.avail_in == 0 && fill) {
			used += s.next_in - in_buf;
			long n = fill(in_buf, XZ_IOBUF_SIZE);
			if (n < 0) {
				ret = LZMA_BUF_ERROR;
				break;
			}
			s.next_in = in_buf;
			s.avail_in = n;
		}

		ret = lzma_code(&s, LZMA_RUN);

		if (flush && (s.avail_out == 0 || (ret != LZMA_OK && s.next_out != out_buf))) {
			long n = s.next_out - out_buf;
			if (flush(out_buf, n) != n)
				ret = LZMA_BUF_ERROR;
			s.next_out = out_buf;
			s.avail_out = XZ_IOBUF_SIZE;
		}
	} while (ret == LZMA_OK);

	used += s.next_in - in_buf;
	if (in_used)
		*in_used = used;
	lzma_end(&s);

	if (ret == LZMA_STREAM_END) {
		if (!in)
			kfree(in_buf);
		if (flush)
			kfree(out_buf);
		return 0;
	}
	report(ret, error);

free_bufs:
	if (!in)
		kfree(in_buf);
	if (flush)
		kfree(out_buf);
	return -1;
}

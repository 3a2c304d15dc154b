// zstd frames for the boot-time unpacker, decoded by libzstd in workspaces
// sized for the frame.
#include <telvo/decompress.h>
#include <telvo/vmalloc.h>
#include <telvo/compiler.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>
#include "decompress_internal.h"

namespace {

constexpr size_t ZSTD_IOBUF_SIZE = 1 << 17;
// Largest window accepted: 1 GiB.
constexpr int ZSTD_WINDOWLOG_MAX_BOOT = 30;
constexpr unsigned long long ZSTD_WINDOWSIZE_MAX = 1ULL << ZSTD_WINDOWLOG_MAX_BOOT;

__init int handle_zstd_error(size_t ret, void (*error)(const char *x))
{
	switch (ZSTD_getErrorCode(ret)) {
	case ZSTD_error_memory_allocation:
		error("ZSTD decompressor ran out of memory");
		break;
	case ZSTD_error_prefix_unknown:
		error("Input is not in the ZSTD format (wrong magic bytes)");
		break;
	case ZSTD_error_dstSize_tooSmall:
	case ZSTD_error_corruption_detected:
	case ZSTD_error_checksum_wrong:
		error("ZSTD-compressed data is corrupt");
		break;
	default:
		error("ZSTD-compressed data is probably corrupt");
		break;
	}
	return -1;
}

// The first frame of an input wholly in memory into a buffer large enough.
__init int decompress_single(const unsigned char *in_buf, long in_len, unsigned char *out_buf,
			     size_t out_len, long *in_pos, void (*error)(const char *x))
{
	const size_t wksp_size = ZSTD_estimateDCtxSize();
	void *wksp = vmalloc(wksp_size);
	ZSTD_DCtx *dctx = wksp ? ZSTD_initStaticDCtx(wksp, wksp_size) : nullptr;
	size_t ret, frame_size;
	int err = -1;

	if (!dctx) {
		error("Out of memory while allocating zstd_dctx");
		goto out;
	}
	// Trailing data after the first frame is not ours to decode.
	ret = ZSTD_findFrameCompressedSize(in_buf, in_len > 0 ? in_len : 0);
	if (ZSTD_isError(ret)) {
		err = handle_zstd_error(ret, error);
		goto out;
	}
	frame_size = ret;
	ret = ZSTD_decompressDCtx(dctx, out_buf, out_len, in_buf, frame_size);
	if (ZSTD_isError(ret)) {
		err = handle_zstd_error(ret, error);
		goto out;
	}
	if (in_pos)
		*in_pos = frame_size;
	err = 0;
out:
	vfree(wksp);
	return err;
}

// out_len 0: no limit on the output written to out_buf.
__init int __unzstd(unsigned char *in_buf, long in_len, long (*fill)(void *, unsigned long),
		    long (*flush)(void *, unsigned long), unsigned char *out_buf, size_t out_len,
		    long *in_pos, void (*error)(const char *x))
{
	ZSTD_inBuffer in;
	ZSTD_outBuffer out;
	ZSTD_frameHeader header;
	void *in_allocated = nullptr, *out_allocated = nullptr, *wksp = nullptr;
	size_t wksp_size, ret;
	ZSTD_DStream *dstream;
	bool out_full = false;
	int err = -1;

	if (in_pos)
		*in_pos = 0;
	/*
	 * The decoder takes the room it is told the output buffer has as
	 * scratch space for literals, well past the end of the output. A
	 * buffer of unstated size is only known to hold the frame's content,
	 * so that is all the room it gets; without a stated content size it is
	 * decoded block by block through the decoder's own buffer.
	 */
	const bool unbounded = !out_len;
	if (unbounded)
		out_len = unbounded_output(out_buf, SIZE_MAX);

	if (!fill && !flush) {
		unsigned long long content = ZSTD_getFrameContentSize(in_buf, in_len > 0 ? in_len : 0);

		if (!unbounded)
			return decompress_single(in_buf, in_len, out_buf, out_len, in_pos, error);
		if (content != ZSTD_CONTENTSIZE_UNKNOWN && content != ZSTD_CONTENTSIZE_ERROR && content <= out_len)
			return decompress_single(in_buf, in_len, out_buf, content, in_pos, error);
	}

	if (!in_buf) {
		in_allocated = vmalloc(ZSTD_IOBUF_SIZE);
		if (!in_allocated) {
			error("Out of memory while allocating input buffer");
			goto out;
		}
		in_buf = static_cast<unsigned char *>(in_allocated);
		in_len = 0;
	}
	if (flush) {
		out_len = ZSTD_IOBUF_SIZE;
		out_allocated = vmalloc(out_len);
		if (!out_allocated) {
			error("Out of memory while allocating output buffer");
			goto out;
		}
		out_buf = static_cast<unsigned char *>(out_allocated);
	}

	if (fill)
		in_len = fill(in_buf, ZSTD_IOBUF_SIZE);
	if (in_len < 0) {
		error("ZSTD-compressed data is truncated");
		goto out;
	}

	in.src = in_buf;
	in.pos = 0;
	in.size = in_len;
	out.dst = out_buf;
	out.pos = 0;
	out.size = out_len;

	// The window size decides the workspace; refuse huge ones before
	// allocating anything for them.
	ret = ZSTD_getFrameHeader(&header, in.src, in.size);
	if (ZSTD_isError(ret)) {
		err = handle_zstd_error(ret, error);
		goto out;
	}
	if (ret != 0) {
		error("ZSTD-compressed data has an incomplete frame header");
		goto out;
	}
	if (header.windowSize > ZSTD_WINDOWSIZE_MAX) {
		error("ZSTD-compressed data has too large a window size");
		goto out;
	}

	wksp_size = ZSTD_estimateDStreamSize(header.windowSize);
	wksp = vmalloc(wksp_size);
	dstream = wksp ? ZSTD_initStaticDStream(wksp, wksp_size) : nullptr;
	if (!dstream) {
		error("Out of memory while allocating ZSTD_DStream");
		goto out;
	}
	ZSTD_DCtx_setParameter(dstream, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX_BOOT);
	if (unbounded && !flush && header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN &&
	    header.frameContentSize <= out.size)
		out.size = header.frameContentSize;

	for (;;) {
		// Input used up, unless the call stopped for want of output room.
		if (in.pos == in.size && !out_full) {
			if (in_pos)
				*in_pos += in.pos;
			// The end of the input inside a frame is truncation too:
			// asking again would never end.
			in_len = fill ? fill(in_buf, ZSTD_IOBUF_SIZE) : -1;
			if (in_len <= 0) {
				error("ZSTD-compressed data is truncated");
				goto out;
			}
			in.pos = 0;
			in.size = in_len;
		}
		ret = ZSTD_decompressStream(dstream, &out, &in);
		if (ZSTD_isError(ret)) {
			err = handle_zstd_error(ret, error);
			goto out;
		}
		out_full = out.pos == out.size;
		if (flush && out.pos > 0) {
			if ((long)out.pos != flush(out.dst, out.pos)) {
				error("Failed to flush()");
				goto out;
			}
			out.pos = 0;
		}
		if (ret == 0)
			break;
	}
	if (in_pos)
		*in_pos += in.pos;
	err = 0;

out:
	vfree(in_allocated);
	vfree(out_allocated);
	vfree(wksp);
	return err;
}

} // namespace

extern "C" __init int unzstd(unsigned char *buf, long len, long (*fill)(void *, unsigned long),
			     long (*flush)(void *, unsigned long), unsigned char *out_buf,
			     long *pos, void (*error)(const char *x))
{
	return __unzstd(buf, len, fill, flush, out_buf, 0, pos, error);
}

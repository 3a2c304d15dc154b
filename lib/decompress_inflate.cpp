// gzip members for the boot-time unpacker, inflated by zlib.
#include <telvo/decompress.h>
#include <telvo/slab.h>
#include <telvo/kernel.h>
// No C library behind the kernel: keep zlib's header off the system headers.
#define Z_SOLO
#include <zlib.h>
#include "decompress_internal.h"

namespace {

constexpr long GZIP_IOBUF_SIZE = 16 * 1024;
constexpr unsigned int OUTPUT_WINDOW = 0x8000;

__init long nofill(void *buffer, unsigned long len)
{
	return -1;
}

__init voidpf gz_alloc(voidpf opaque, uInt items, uInt size)
{
	return kmalloc_array(items, size, GFP_KERNEL);
}

__init void gz_free(voidpf opaque, voidpf address)
{
	kfree(address);
}

// out_len 0: no limit on the output written to out_buf.
__init int __gunzip(unsigned char *buf, long len, long (*fill)(void *, unsigned long),
		    long (*flush)(void *, unsigned long), unsigned char *out_buf, long out_len,
		    long *pos, void (*error)(const char *x))
{
	unsigned char *zbuf;
	z_stream *strm;
	int rc = -1;

	if (flush) {
		out_len = OUTPUT_WINDOW;
		out_buf = static_cast<unsigned char *>(kmalloc(out_len, GFP_KERNEL));
	} else if (!out_len) {
		out_len = unbounded_output(out_buf, LONG_MAX);
	}
	if (!out_buf) {
		error("Out of memory while allocating output buffer");
		goto out;
	}

	zbuf = buf;
	if (!buf) {
		zbuf = static_cast<unsigned char *>(kmalloc(GZIP_IOBUF_SIZE, GFP_KERNEL));
		len = 0;
	}
	if (!zbuf) {
		error("Out of memory while allocating input buffer");
		goto free_out;
	}

	strm = static_cast<z_stream *>(kzalloc(sizeof(*strm), GFP_KERNEL));
	if (!strm) {
		error("Out of memory while allocating z_stream");
		goto free_in;
	}
	strm->zalloc = gz_alloc;
	strm->zfree = gz_free;

	if (!fill)
		fill = nofill;
	if (len == 0)
		len = fill(zbuf, GZIP_IOBUF_SIZE);

	// 1f 8b, deflate, then 7 bytes of flags, time, extra flags and OS.
	if (len < 10 || zbuf[0] != 0x1f || zbuf[1] != 0x8b || zbuf[2] != 0x08) {
		if (pos)
			*pos = 0;
		error("Not a gzip file");
		goto free_strm;
	}
	strm->next_in = zbuf + 10;
	strm->avail_in = len - 10;
	// The stored file name, when there is one.
	if (zbuf[3] & 0x8) {
		do {
			if (strm->avail_in == 0) {
				error("header error");
				goto free_strm;
			}
			--strm->avail_in;
		} while (*strm->next_in++);
	}

	strm->next_out = out_buf;
	strm->avail_out = out_len;

	// Raw deflate with the largest window.
	rc = inflateInit2(strm, -MAX_WBITS);
	if (rc != Z_OK) {
		error("Out of memory while allocating workspace");
		rc = -1;
		goto free_strm;
	}

	while (rc == Z_OK) {
		if (strm->avail_in == 0) {
			len = fill(zbuf, GZIP_IOBUF_SIZE);
			if (len < 0) {
				rc = -1;
				error("read error");
				break;
			}
			strm->next_in = zbuf;
			strm->avail_in = len;
		}
		rc = inflate(strm, Z_NO_FLUSH);

		if (flush && strm->next_out > out_buf) {
			long l = strm->next_out - out_buf;
			if (l != flush(out_buf, l)) {
				rc = -1;
				error("write error");
				break;
			}
			strm->next_out = out_buf;
			strm->avail_out = out_len;
		}

		if (rc == Z_STREAM_END) {
			rc = 0;
			break;
		} else if (rc != Z_OK) {
			error("uncompression error");
			rc = -1;
		}
	}

	inflateEnd(strm);
	// The trailer (CRC-32 and length) is taken to be the 8 bytes after.
	if (pos)
		*pos = strm->next_in - zbuf + 8;

free_strm:
	kfree(strm);
free_in:
	if (!buf)
		kfree(zbuf);
free_out:
	if (flush)
		kfree(out_buf);
out:
	return rc;
}

} // namespace

extern "C" __init int gunzip(unsigned char *buf, long len, long (*fill)(void *, unsigned long),
			     long (*flush)(void *, unsigned long), unsigned char *out_buf,
			     long *pos, void (*error)(const char *x))
{
	return __gunzip(buf, len, fill, flush, out_buf, 0, pos, error);
}

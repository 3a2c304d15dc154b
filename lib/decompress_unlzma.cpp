// Stand-alone LZMA files (a 13-byte header and one LZMA stream) for the
// boot-time unpacker. The header is checked here; the range decoding is
// liblzma's raw LZMA decoder. Output is either written in place or staged
// in a dictionary-sized buffer that is flushed whenever it fills.
#include <telvo/decompress.h>
#include <telvo/slab.h>
#include <telvo/vmalloc.h>
#include <telvo/kernel.h>
#include <lzma.h>
#include "decompress_internal.h"

namespace {

constexpr size_t LZMA_IOBUF_SIZE = 0x10000;
constexpr size_t LZMA_HEADER_SIZE = 13;

struct lzma_header {
	u8 pos;		// (pb * 5 + lp) * 9 + lc
	u32 dict_size;
	u64 dst_size;	// all ones: unknown, the stream ends with a marker
};

__init void *lzma_vmalloc(void *opaque, size_t nmemb, size_t size)
{
	size_t bytes;
	if (__builtin_mul_overflow(nmemb, size, &bytes))
		return nullptr;
	return vmalloc(bytes);
}

__init void lzma_vfree(void *opaque, void *ptr)
{
	vfree(ptr);
}

constinit const lzma_allocator unlzma_allocator = { lzma_vmalloc, lzma_vfree, nullptr };

struct input {
	unsigned char *buffer;
	size_t pos, end;
	long (*fill)(void *, unsigned long);
	void (*error)(const char *x);

	// Refills the buffer; false (after reporting) at the end of the input.
	[[nodiscard]] bool refill()
	{
		long n = fill ? fill(buffer, LZMA_IOBUF_SIZE) : -1;
		if (n <= 0) {
			error("unexpected EOF");
			return false;
		}
		pos = 0;
		end = n;
		return true;
	}
};

} // namespace

extern "C" __init int unlzma(unsigned char *buf, long in_len, long (*fill)(void *, unsigned long),
			     long (*flush)(void *, unsigned long), unsigned char *output,
			     long *posp, void (*error)(const char *x))
{
	lzma_header header;
	unsigned char raw[LZMA_HEADER_SIZE];
	unsigned char *inbuf = buf, *outbuf = nullptr;
	size_t bufsize = 0;
	lzma_stream strm = LZMA_STREAM_INIT;
	lzma_options_lzma opt{};
	lzma_filter filters[2];
	lzma_ret ret;
	int result = -1;
	unsigned int lc, lp, pb;

	if (!buf) {
		inbuf = static_cast<unsigned char *>(vmalloc(LZMA_IOBUF_SIZE));
		if (!inbuf) {
			error("Could not allocate input buffer");
			return -1;
		}
		in_len = 0;
	}
	input in{ inbuf, 0, in_len > 0 ? (size_t)in_len : 0, fill, error };

	for (size_t i = 0; i < LZMA_HEADER_SIZE; i++) {
		if (in.pos == in.end && !in.refill())
			goto exit_in;
		raw[i] = in.buffer[in.pos++];
	}
	header.pos = raw[0];
	header.dict_size = (u32)raw[1] | ((u32)raw[2] << 8) | ((u32)raw[3] << 16) | ((u32)raw[4] << 24);
	header.dst_size = 0;
	for (int i = 0; i < 8; i++)
		header.dst_size |= (u64)raw[5 + i] << (8 * i);

	if (header.pos >= 9 * 5 * 5) {
		error("bad header");
		goto exit_in;
	}
	lc = header.pos % 9;
	lp = (header.pos / 9) % 5;
	pb = header.pos / 45;
	// TODO: liblzma decodes only lc + lp <= 4, the settings every common
	// encoder uses; streams with more literal context bits are refused.
	if (lc + lp > LZMA_LCLP_MAX) {
		error("bad header");
		goto exit_in;
	}
	if (header.dict_size == 0)
		header.dict_size = 1;

	opt.dict_size = max(header.dict_size, (u32)LZMA_DICT_SIZE_MIN);
	opt.lc = lc;
	opt.lp = lp;
	opt.pb = pb;
	// With a known size the end marker may still follow it.
	opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
	opt.ext_size_low = (u32)header.dst_size;
	opt.ext_size_high = (u32)(header.dst_size >> 32);
	filters[0] = { LZMA_FILTER_LZMA1EXT, &opt };
	filters[1] = { LZMA_VLI_UNKNOWN, nullptr };

	strm.allocator = &unlzma_allocator;
	if (lzma_raw_decoder(&strm, filters) != LZMA_OK)
		goto exit_in;

	if (flush) {
		bufsize = min<u64>(header.dst_size, header.dict_size);
		bufsize = max<size_t>(bufsize, 1);
		outbuf = static_cast<unsigned char *>(vmalloc(bufsize));
		if (!outbuf)
			goto exit_strm;
		strm.next_out = outbuf;
		strm.avail_out = bufsize;
	} else {
		strm.next_out = output;
		strm.avail_out = min<u64>(header.dst_size, unbounded_output(output, SIZE_MAX));
	}

	for (;;) {
		strm.next_in = in.buffer + in.pos;
		strm.avail_in = in.end - in.pos;
		ret = lzma_code(&strm, LZMA_RUN);
		in.pos = strm.next_in - in.buffer;

		// A full buffer goes out as one piece.
		if (flush && strm.avail_out == 0) {
			if (flush(outbuf, bufsize) != (long)bufsize) {
				error("LZMA data is corrupt");
				goto exit_out;
			}
			strm.next_out = outbuf;
			strm.avail_out = bufsize;
		}
		if (ret == LZMA_STREAM_END)
			break;
		if (ret != LZMA_OK) {
			if (ret != LZMA_MEM_ERROR)
				error("LZMA data is corrupt");
			goto exit_out;
		}
		// Stopped for input: read more, or fail at its end.
		if (in.pos == in.end && strm.avail_out && !in.refill())
			goto exit_out;
	}

	if (flush) {
		long rest = strm.next_out - outbuf;
		if (rest && flush(outbuf, rest) != rest)
			goto exit_out;
	}
	result = 0;

exit_out:
	vfree(outbuf);
exit_strm:
	lzma_end(&strm);
exit_in:
	if (posp)
		*posp = in.pos;
	if (!buf)
		vfree(inbuf);
	return result;
}

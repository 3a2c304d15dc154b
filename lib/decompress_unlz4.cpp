// LZ4 legacy frames for the boot-time unpacker: a magic number, then chunks
// of up to 8 MiB, each a 32-bit size and one LZ4 block decoded by liblz4.
#include <telvo/decompress.h>
#include <telvo/vmalloc.h>
#include <telvo/compiler.h>
#include <lz4.h>

namespace {

constexpr u32 ARCHIVE_MAGICNUMBER = 0x184C2102;
constexpr size_t LZ4_UNCOMPRESSED_CHUNK_SIZE = 8 << 20;
// The LZ4 bound of a full chunk: its size plus 1/255 plus 16.
constexpr size_t LZ4_INBUF_SIZE = LZ4_UNCOMPRESSED_CHUNK_SIZE + LZ4_UNCOMPRESSED_CHUNK_SIZE / 255 + 16;
static_assert(LZ4_INBUF_SIZE == 8421520);

inline u32 get_le32(const unsigned char *p)
{
	return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

// Reads n bytes through fill, which may deliver fewer per call; less than
// n only at the end of the input.
__init long fill_exact(long (*fill)(void *, unsigned long), unsigned char *buf, size_t n)
{
	size_t got = 0;
	while (got < n) {
		long r = fill(buf + got, n - got);
		if (r <= 0)
			return got ? (long)got : r;
		got += r;
	}
	return got;
}

} // namespace

extern "C" __init int unlz4(unsigned char *input, long in_len, long (*fill)(void *, unsigned long),
			    long (*flush)(void *, unsigned long), unsigned char *output,
			    long *posp, void (*error)(const char *x))
{
	int ret = -1;
	unsigned char *inp, *inp_start = nullptr, *outp;
	long size = in_len;

	if (output) {
		outp = output;
	} else if (!flush) {
		error("NULL output pointer and no flush function provided");
		goto exit_0;
	} else {
		outp = static_cast<unsigned char *>(vmalloc(LZ4_UNCOMPRESSED_CHUNK_SIZE));
		if (!outp) {
			error("Could not allocate output buffer");
			goto exit_0;
		}
	}

	if (input && fill) {
		error("Both input pointer and fill function provided,");
		goto exit_1;
	} else if (input) {
		inp = input;
	} else if (!fill) {
		error("NULL input pointer and missing fill function");
		goto exit_1;
	} else {
		inp = static_cast<unsigned char *>(vmalloc(LZ4_INBUF_SIZE));
		if (!inp) {
			error("Could not allocate input buffer");
			goto exit_1;
		}
	}
	inp_start = inp;

	if (posp)
		*posp = 0;

	if (fill) {
		size = fill_exact(fill, inp, 4);
		if (size < 4) {
			error("data corrupted");
			goto exit_2;
		}
	}
	if (size < 4 || get_le32(inp) != ARCHIVE_MAGICNUMBER) {
		error("invalid header");
		goto exit_2;
	}
	if (!fill) {
		inp += 4;
		size -= 4;
	}
	if (posp)
		*posp += 4;

	for (;;) {
		if (fill) {
			size = fill_exact(fill, inp, 4);
			if (size == 0)
				break;
			if (size < 4) {
				error("data corrupted");
				goto exit_2;
			}
		} else if (size < 4) {
			break;
		}

		u32 chunksize = get_le32(inp);
		// Concatenated archives: the next one's magic.
		if (chunksize == ARCHIVE_MAGICNUMBER) {
			if (!fill) {
				inp += 4;
				size -= 4;
			}
			if (posp)
				*posp += 4;
			continue;
		}
		if (!fill && chunksize == 0)
			break;
		if (posp)
			*posp += 4;

		if (!fill) {
			inp += 4;
			size -= 4;
			// Checked before decoding, so that a chunk never reads
			// past the input.
			if (chunksize > (unsigned long)size) {
				error("data corrupted");
				goto exit_2;
			}
		} else {
			if (chunksize > LZ4_INBUF_SIZE) {
				error("chunk length is longer than allocated");
				goto exit_2;
			}
			size = fill_exact(fill, inp, chunksize);
			if (size < (long)chunksize) {
				error("data corrupted");
				goto exit_2;
			}
		}

		ret = LZ4_decompress_safe(reinterpret_cast<const char *>(inp),
					  reinterpret_cast<char *>(outp), (int)chunksize,
					  (int)LZ4_UNCOMPRESSED_CHUNK_SIZE);
		if (ret < 0) {
			error("Decoding failed");
			goto exit_2;
		}
		long dest_len = ret;
		ret = -1;
		if (flush && flush(outp, dest_len) != dest_len)
			goto exit_2;
		if (output)
			outp += dest_len;
		if (posp)
			*posp += chunksize;

		if (!fill) {
			size -= chunksize;
			if (size == 0)
				break;
			inp += chunksize;
		}
	}
	ret = 0;

exit_2:
	if (!input)
		vfree(inp_start);
exit_1:
	if (!output)
		vfree(outp);
exit_0:
	return ret;
}

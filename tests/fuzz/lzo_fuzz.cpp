// The LZO decompressor on arbitrary input with arbitrary capacities, and
// round trips of the input through both compressors.
#include "fuzz_target.h"
#include <telvo/lzo.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	// Exactly sized buffers, so that any stray access is caught.
	size_t cap = (size_t)data[0] * 97 + data[1];
	uint8_t *in = static_cast<uint8_t *>(std::malloc(size));
	uint8_t *out = static_cast<uint8_t *>(std::malloc(cap ? cap : 1));
	memcpy(in, data, size);
	size_t len = cap;
	int r = lzo1x_decompress_safe(in + 2, size - 2, out, &len);
	if (len > cap || r > 0)
		std::abort();
	std::free(out);

	static unsigned char wrk[LZO1X_1_MEM_COMPRESS];
	for (int rle = 0; rle < 2; rle++) {
		size_t worst = lzo1x_worst_compress(size);
		uint8_t *comp = static_cast<uint8_t *>(std::malloc(worst));
		size_t clen;
		if (rle)
			lzorle1x_1_compress(in, size, comp, &clen, wrk);
		else
			lzo1x_1_compress(in, size, comp, &clen, wrk);
		if (clen > worst)
			std::abort();
		// The checked compressor: same stream with room, failure without.
		uint8_t *comp2 = static_cast<uint8_t *>(std::malloc(clen));
		size_t clen2 = clen;
		r = rle ? lzorle1x_1_compress_safe(in, size, comp2, &clen2, wrk) :
			  lzo1x_1_compress_safe(in, size, comp2, &clen2, wrk);
		if (r || clen2 != clen || memcmp(comp, comp2, clen))
			std::abort();
		clen2 = clen - 1;
		r = rle ? lzorle1x_1_compress_safe(in, size, comp2, &clen2, wrk) :
			  lzo1x_1_compress_safe(in, size, comp2, &clen2, wrk);
		if (r != LZO_E_OUTPUT_OVERRUN)
			std::abort();
		std::free(comp2);

		uint8_t *back = static_cast<uint8_t *>(std::malloc(size));
		len = size;
		if (lzo1x_decompress_safe(comp, clen, back, &len) != LZO_E_OK || len != size ||
		    memcmp(back, in, size))
			std::abort();
		std::free(back);
		std::free(comp);
	}
	std::free(in);
	return 0;
}

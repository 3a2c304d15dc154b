// Arbitrary input to the stand-alone LZMA decoder, in memory or through fill.
#include <vector>
#include "fuzz_target.h"
#include <telvo/decompress.h>

namespace {

const uint8_t *src;
size_t src_len, src_pos, chunk;
size_t produced;

long fill(void *buf, unsigned long size)
{
	size_t n = size < chunk ? size : chunk;
	if (n > src_len - src_pos)
		n = src_len - src_pos;
	if (n)
		memcpy(buf, src + src_pos, n);
	src_pos += n;
	return n;
}

// Cap the output to keep runs short.
long flush(void *buf, unsigned long size)
{
	volatile uint8_t touch = static_cast<uint8_t *>(buf)[size - 1];
	(void)touch;
	produced += size;
	return produced > (64u << 20) ? 0 : size;
}

void error(const char *) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	// The header's dictionary size is trusted for allocation sizes, as a
	// RAM disk's is: keep it within what the fuzzer may allocate.
	if (size >= 6) {
		uint32_t dict = data[2] | (data[3] << 8) | (data[4] << 16) | ((uint32_t)data[5] << 24);
		if (dict > (16u << 20))
			return 0;
	}
	// The first byte picks the mode and the fill chunk size.
	uint8_t mode = data[0];
	std::vector<uint8_t> in(data + 1, data + size);
	long pos = 0;
	produced = 0;
	if (mode & 1) {
		src = in.data();
		src_len = in.size();
		src_pos = 0;
		chunk = 1 + mode * 37;
		unlzma(nullptr, 0, fill, flush, nullptr, &pos, error);
	} else {
		// Exactly sized, so that any over-read is caught.
		uint8_t *copy = static_cast<uint8_t *>(std::malloc(in.size() ? in.size() : 1));
		if (!in.empty())
			memcpy(copy, in.data(), in.size());
		unlzma(copy, in.size(), nullptr, flush, nullptr, &pos, error);
		if (pos < 0 || (size_t)pos > in.size())
			std::abort();
		std::free(copy);
	}
	host_log_take();
	return 0;
}

// The boot-time decompressors, fed with archives made by the host's own
// gzip, bzip2, xz, lzop, lz4 and zstd at test time, through the selection
// table and through each calling mode: in memory with a flush callback (how
// the RAM-disk unpacker calls them), in memory into an output buffer, and
// reading through a fill callback.
#include "kernel_test.h"
#include <cstdio>
#include <fstream>
#include <random>
#include <unistd.h>
#include <lzma.h>
#include <telvo/decompress.h>
#include <telvo/lzo.h>
#include <telvo/crc32.h>

namespace {

using bytes = std::vector<unsigned char>;

bytes random_bytes(size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	bytes v(n);
	for (auto &b : v)
		b = (unsigned char)rng();
	return v;
}

// Compressible data with long zero runs, text and some noise.
bytes sample(size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	bytes v;
	const char *words[] = { "initramfs ", "cpio ", "newc ", "TRAILER!!! ", "\n", "/bin/sh " };
	while (v.size() < n) {
		switch (rng() % 5) {
		case 0:
			v.insert(v.end(), rng() % 2000, 0);
			break;
		case 1:
			for (int i = rng() % 300; i; i--)
				v.push_back((unsigned char)rng());
			break;
		default:
			for (int i = rng() % 50; i; i--)
				for (const char *w = words[rng() % 6]; *w; w++)
					v.push_back((unsigned char)*w);
		}
	}
	v.resize(n);
	return v;
}

std::string tmpdir()
{
	static std::string dir = [] {
		char tmpl[] = "/tmp/telvo-decompress-XXXXXX";
		return std::string(mkdtemp(tmpl));
	}();
	return dir;
}

void write_file(const std::string &path, const bytes &data)
{
	std::ofstream f(path, std::ios::binary);
	f.write(reinterpret_cast<const char *>(data.data()), data.size());
}

bytes read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs a compressor from the host: "%s" is replaced by the input file name;
// the tool writes to standard output.
bytes tool(const std::string &cmd, const bytes &input, const char *name = "data")
{
	std::string in = tmpdir() + "/" + name, out = tmpdir() + "/out";
	write_file(in, input);
	std::string c = cmd;
	c.replace(c.find("%s"), 2, in);
	c += " > " + out;
	EXPECT_EQ(system(c.c_str()), 0) << c;
	bytes r = read_file(out);
	unlink(in.c_str());
	unlink(out.c_str());
	return r;
}

// Callback state: plain functions, as the kernel's convention has no
// context argument.
bytes flushed;
std::vector<size_t> flush_sizes;
long flush_limit = -1; // bytes accepted before flush starts failing
std::vector<std::string> errors;
const bytes *fill_src;
size_t fill_pos, fill_chunk;

long sink(void *buf, unsigned long size)
{
	if (flush_limit >= 0 && (long)(flushed.size() + size) > flush_limit)
		return size / 2;
	auto *p = static_cast<unsigned char *>(buf);
	flushed.insert(flushed.end(), p, p + size);
	flush_sizes.push_back(size);
	return size;
}

long source(void *buf, unsigned long size)
{
	size_t n = std::min<size_t>({ size, fill_chunk, fill_src->size() - fill_pos });
	std::copy_n(fill_src->data() + fill_pos, n, static_cast<unsigned char *>(buf));
	fill_pos += n;
	return n;
}

void record(const char *msg)
{
	errors.push_back(msg);
}

void reset()
{
	flushed.clear();
	flush_sizes.clear();
	flush_limit = -1;
	errors.clear();
}

enum class mode { memory_flush, memory_outbuf, fill_flush };

struct result {
	int ret;
	long pos;
	bytes out;
};

result run(decompress_fn *fn, const bytes &in, mode m, size_t out_size = 0, size_t chunk = 4096)
{
	reset();
	bytes copy = in; // the decoders take a non-const buffer
	long pos = -12345;
	result r;
	if (m == mode::memory_flush) {
		r.ret = fn(copy.data(), copy.size(), nullptr, sink, nullptr, &pos, record);
		r.out = flushed;
	} else if (m == mode::memory_outbuf) {
		r.out.assign(out_size, 0);
		r.ret = fn(copy.data(), copy.size(), nullptr, nullptr, r.out.data(), &pos, record);
	} else {
		fill_src = &in;
		fill_pos = 0;
		fill_chunk = chunk;
		r.ret = fn(nullptr, 0, source, sink, nullptr, &pos, record);
		r.out = flushed;
	}
	r.pos = pos;
	return r;
}

struct format {
	const char *name;	// as the table names it
	const char *cmd;	// the host's compressor
	bool outbuf;		// decodes into a caller's buffer
	bool fill;		// reads through fill
};

const format formats[] = {
	{ "gzip", "gzip -c -n %s", true, true },
	{ "bzip2", "bzip2 -c -1 %s", true, true },
	{ "lzma", "xz -c --format=lzma %s", true, true },
	{ "xz", "xz -c --check=crc32 %s", true, true },
	{ "lzo", "lzop -c %s", true, true },
	{ "lz4", "lz4 -c -l %s", true, true },
	{ "zstd", "zstd -c -q %s", true, true },
};

} // namespace

TEST(DecompressMethod, SelectsByMagic)
{
	const char *name = "unset";
	const unsigned char gz[] = { 0x1f, 0x8b, 0x08 };
	EXPECT_EQ(decompress_method(gz, 3, &name), &gunzip);
	EXPECT_STREQ(name, "gzip");
	EXPECT_EQ(decompress_method(gz, 1, &name), nullptr);
	EXPECT_EQ(name, nullptr);
	const unsigned char none[] = { 0, 0 };
	name = "unset";
	EXPECT_EQ(decompress_method(none, 2, &name), nullptr);
	EXPECT_EQ(name, nullptr);
	EXPECT_EQ(decompress_method(none, 2, nullptr), nullptr);

	const struct {
		unsigned char magic[2];
		decompress_fn *fn;
		const char *name;
	} table[] = {
		{ { 0x1f, 0x9e }, gunzip, "gzip" },   { { 0x42, 0x5a }, bunzip2, "bzip2" },
		{ { 0x5d, 0x00 }, unlzma, "lzma" },   { { 0xfd, 0x37 }, unxz, "xz" },
		{ { 0x89, 0x4c }, unlzo, "lzo" },     { { 0x02, 0x21 }, unlz4, "lz4" },
		{ { 0x28, 0xb5 }, unzstd, "zstd" },
	};
	for (auto &t : table) {
		EXPECT_EQ(decompress_method(t.magic, 2, &name), t.fn) << t.name;
		EXPECT_STREQ(name, t.name);
	}
}

// Every format, every calling mode, from the host's tools.
TEST(Decompress, HostArchivesRoundTrip)
{
	const bytes data = sample(600000, 1);
	for (const format &f : formats) {
		SCOPED_TRACE(f.name);
		bytes archive = tool(f.cmd, data);
		ASSERT_GT(archive.size(), 2u);
		const char *name = nullptr;
		decompress_fn *fn = decompress_method(archive.data(), archive.size(), &name);
		ASSERT_NE(fn, nullptr);
		EXPECT_STREQ(name, f.name);

		result r = run(fn, archive, mode::memory_flush);
		EXPECT_EQ(r.ret, 0);
		EXPECT_TRUE(errors.empty()) << errors[0];
		EXPECT_TRUE(r.out == data);
		if (std::string(f.name) != "gzip" && std::string(f.name) != "bzip2")
			EXPECT_EQ(r.pos, (long)archive.size());

		r = run(fn, archive, mode::memory_outbuf, data.size());
		EXPECT_EQ(r.ret, 0);
		EXPECT_TRUE(r.out == data);

		for (size_t chunk : { (size_t)1 << 20, (size_t)777 }) {
			r = run(fn, archive, mode::fill_flush, 0, chunk);
			EXPECT_EQ(r.ret, 0) << chunk;
			EXPECT_TRUE(r.out == data) << chunk;
		}
	}
}

TEST(Decompress, EmptyInputs)
{
	const bytes empty;
	for (const format &f : formats) {
		bytes archive = tool(f.cmd, empty);
		decompress_fn *fn = decompress_method(archive.data(), archive.size(), nullptr);
		ASSERT_NE(fn, nullptr) << f.name;
		result r = run(fn, archive, mode::memory_flush);
		EXPECT_EQ(r.ret, 0) << f.name;
		EXPECT_TRUE(r.out.empty()) << f.name;
	}
}

// Damage anywhere in any archive fails with a message (or, where the
// format carries no check over the damaged part, still stays in bounds).
TEST(Decompress, CorruptAndTruncatedInputsFail)
{
	const bytes data = sample(100000, 2);
	std::mt19937 rng(3);
	for (const format &f : formats) {
		SCOPED_TRACE(f.name);
		bytes archive = tool(f.cmd, data);
		decompress_fn *fn = decompress_method(archive.data(), archive.size(), nullptr);
		// gzip's 8-byte trailer is not checked.
		size_t last = archive.size() - (std::string(f.name) == "gzip" ? 9 : 1);
		// bzip2 fails without a message of its own when its input ends.
		const size_t messages = std::string(f.name) == "bzip2" ? 0 : 1;
		// An LZ4 legacy stream has no end mark: cut inside a size field
		// it is just shorter.
		size_t early = std::string(f.name) == "lz4" ? 8 : 5;
		for (size_t cut : { (size_t)1, early, archive.size() / 2, last }) {
			bytes part(archive.begin(), archive.begin() + cut);
			result r = run(fn, part, mode::memory_flush);
			EXPECT_LT(r.ret, 0) << "cut " << cut;
			EXPECT_LE(errors.size(), 1u) << "cut " << cut;
			EXPECT_GE(errors.size(), messages) << "cut " << cut;
			r = run(fn, part, mode::fill_flush);
			EXPECT_LT(r.ret, 0) << "fill, cut " << cut;
		}
		for (int round = 0; round < 40; round++) {
			bytes bad = archive;
			size_t at = 20 + rng() % (bad.size() - 40);
			bad[at] ^= 1 << (rng() % 8);
			result r = run(fn, bad, mode::memory_flush);
			// gzip's trailer is not checked, and LZ4 blocks and LZMA
			// streams carry no check: a flipped bit may decode to
			// other bytes.
			if (std::string(f.name) == "lz4" || std::string(f.name) == "gzip" ||
			    std::string(f.name) == "lzma")
				continue;
			EXPECT_TRUE(r.ret < 0 || r.out == data) << "flip at " << at;
			EXPECT_LE(errors.size(), 1u) << "flip at " << at;
			if (r.ret < 0)
				EXPECT_GE(errors.size(), messages) << "flip at " << at;
		}
	}
}

// A flush that does not take everything fails every format.
TEST(Decompress, ShortFlushFails)
{
	const bytes data = sample(300000, 4);
	for (const format &f : formats) {
		bytes archive = tool(f.cmd, data);
		decompress_fn *fn = decompress_method(archive.data(), archive.size(), nullptr);
		reset();
		flush_limit = 100000;
		bytes copy = archive;
		long pos;
		EXPECT_LT(fn(copy.data(), copy.size(), nullptr, sink, nullptr, &pos, record), 0) << f.name;
	}
}

TEST(Gunzip, HeaderAndMembers)
{
	const bytes a = sample(50000, 5), b = sample(30000, 6);
	bytes ga = tool("gzip -c %s", a, "first.cpio"), gb = tool("gzip -c %s", b);
	bytes both = ga;
	both.insert(both.end(), gb.begin(), gb.end());
	result r = run(gunzip, both, mode::memory_flush);
	EXPECT_EQ(r.ret, 0);
	EXPECT_TRUE(r.out == a);
	EXPECT_EQ(r.pos, (long)ga.size());

	// The stored name runs to the end of the input.
	ASSERT_TRUE(ga[3] & 0x08);
	bytes cut(ga.begin(), ga.begin() + 14);
	r = run(gunzip, cut, mode::memory_flush);
	EXPECT_EQ(r.ret, -1);
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_EQ(errors[0], "header error");

	// Routed here by its magic, but not a deflate member.
	bytes old = { 0x1f, 0x9e, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
	r = run(gunzip, old, mode::memory_flush);
	EXPECT_EQ(r.ret, -1);
	EXPECT_EQ(r.pos, 0);
	EXPECT_EQ(errors, std::vector<std::string>{ "Not a gzip file" });

	bytes bad = ga;
	bad[20] ^= 0xff;
	bad[21] ^= 0xff;
	r = run(gunzip, bad, mode::memory_flush);
	if (r.ret)
		EXPECT_EQ(errors, std::vector<std::string>{ "uncompression error" });
}

TEST(Bunzip2, StreamDetails)
{
	// Header and end of stream with a zero CRC.
	bytes empty = tool("bzip2 -c %s", bytes());
	result r = run(bunzip2, empty, mode::memory_flush);
	EXPECT_EQ(r.ret, 0);
	EXPECT_TRUE(r.out.empty());

	// Block size digit out of range.
	for (unsigned char c : { '0', 'a' }) {
		bytes bad = empty;
		bad[3] = c;
		r = run(bunzip2, bad, mode::memory_flush);
		EXPECT_EQ(r.ret, -2);
		EXPECT_TRUE(r.out.empty());
		EXPECT_TRUE(errors.empty());
	}

	// Runs of 300 equal bytes, and several blocks.
	bytes runs;
	for (int i = 0; i < 1000; i++)
		runs.insert(runs.end(), 300 + i % 7, (unsigned char)(i * 37));
	bytes arch = tool("bzip2 -c -1 %s", runs);
	r = run(bunzip2, arch, mode::memory_flush);
	EXPECT_EQ(r.ret, 0);
	EXPECT_TRUE(r.out == runs);

	// Concatenated streams: only the first, and pos shows where it ended.
	bytes second = tool("bzip2 -c %s", sample(1000, 7));
	bytes two = arch;
	two.insert(two.end(), second.begin(), second.end());
	r = run(bunzip2, two, mode::memory_flush);
	EXPECT_EQ(r.ret, 0);
	EXPECT_TRUE(r.out == runs);
	EXPECT_EQ(r.pos, (long)arch.size());

	// A damaged byte in the compressed data: a CRC mismatch or a
	// structural error, never wrong output reported as success.
	int crc_errors = 0;
	for (size_t at = 40; at < arch.size() - 10; at += 97) {
		bytes bad = arch;
		bad[at] ^= 0x10;
		r = run(bunzip2, bad, mode::memory_flush);
		EXPECT_NE(r.ret, 0) << at;
		if (!errors.empty()) {
			EXPECT_EQ(errors[0], "Data integrity error when decompressing.");
			crc_errors++;
		}
	}
	EXPECT_GT(crc_errors, 0);

	// A failing flush.
	reset();
	flush_limit = 0;
	bytes copy = arch;
	EXPECT_EQ(bunzip2(copy.data(), copy.size(), nullptr, sink, nullptr, nullptr, record), -4);
	EXPECT_EQ(errors, std::vector<std::string>{ "Compressed file ends unexpectedly" });

	// Randomised blocks are refused: the bit after the block CRC.
	bytes rnd = tool("bzip2 -c %s", sample(1000, 8));
	rnd[14] |= 0x80;
	EXPECT_EQ(run(bunzip2, rnd, mode::memory_flush).ret, -7);
}

namespace {

// A stand-alone LZMA file from liblzma's raw encoder: with a known size
// and without the end marker, or with an unknown size and the marker.
bytes lzma_file(const bytes &data, uint32_t dict, bool known_size)
{
	lzma_options_lzma opt;
	lzma_lzma_preset(&opt, 6);
	opt.dict_size = dict;
	opt.ext_flags = 0;
	lzma_filter filters[] = { { known_size ? LZMA_FILTER_LZMA1EXT : LZMA_FILTER_LZMA1, &opt },
				  { LZMA_VLI_UNKNOWN, nullptr } };
	lzma_stream s = LZMA_STREAM_INIT;
	EXPECT_EQ(lzma_raw_encoder(&s, filters), LZMA_OK);
	bytes out(13 + data.size() + data.size() / 2 + 1024);
	out[0] = (unsigned char)((opt.pb * 5 + opt.lp) * 9 + opt.lc);
	for (int i = 0; i < 4; i++)
		out[1 + i] = (unsigned char)(dict >> (8 * i));
	uint64_t size = known_size ? data.size() : ~0ull;
	for (int i = 0; i < 8; i++)
		out[5 + i] = (unsigned char)(size >> (8 * i));
	s.next_in = data.data();
	s.avail_in = data.size();
	s.next_out = out.data() + 13;
	s.avail_out = out.size() - 13;
	EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
	out.resize(out.size() - s.avail_out);
	lzma_end(&s);
	return out;
}

} // namespace

TEST(Unlzma, HeaderAndSizes)
{
	const bytes data = sample(20000, 9);

	// Known size, no end marker: stops exactly there.
	bytes known = lzma_file(data, 1 << 16, true);
	result r = run(unlzma, known, mode::memory_flush);
	EXPECT_EQ(r.ret, 0);
	EXPECT_TRUE(r.out == data);
	EXPECT_EQ(r.pos, (long)known.size());
	r = run(unlzma, known, mode::memory_outbuf, data.size());
	EXPECT_EQ(r.ret, 0);
	EXPECT_TRUE(r.out == data);

	// Unknown size: ends at the marker.
	bytes marker = lzma_file(data, 1 << 16, false);
	r = run(unlzma, marker, mode::fill_flush, 0, 1000);
	EXPECT_EQ(r.ret, 0);
	EXPECT_TRUE(r.out == data);

	// Output beyond the dictionary comes in dictionary-sized pieces.
	bytes small_dict = lzma_file(data, 4096, true);
	r = run(unlzma, small_dict, mode::memory_flush);
	EXPECT_EQ(r.ret, 0);
	EXPECT_TRUE(r.out == data);
	ASSERT_EQ(flush_sizes.size(), 5u);
	EXPECT_EQ(flush_sizes[0], 4096u);
	EXPECT_EQ(flush_sizes[4], 20000u - 4 * 4096);

	// A dictionary size of 0 counts as 1.
	bytes tiny = lzma_file(bytes(data.begin(), data.begin() + 3000), 4096, true);
	for (int i = 1; i < 5; i++)
		tiny[i] = 0;
	r = run(unlzma, tiny, mode::memory_flush);
	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(r.out.size(), 3000u);
	EXPECT_EQ(flush_sizes.size(), 3000u);

	// Properties above 224.
	bytes bad = known;
	bad[0] = 225;
	r = run(unlzma, bad, mode::memory_flush);
	EXPECT_EQ(r.ret, -1);
	EXPECT_EQ(errors, std::vector<std::string>{ "bad header" });

	// Truncated.
	bytes cut(known.begin(), known.end() - 100);
	r = run(unlzma, cut, mode::memory_flush);
	EXPECT_EQ(r.ret, -1);
	EXPECT_EQ(errors, std::vector<std::string>{ "unexpected EOF" });
	r = run(unlzma, bytes(known.begin(), known.begin() + 7), mode::fill_flush);
	EXPECT_EQ(errors, std::vector<std::string>{ "unexpected EOF" });

	// A full ring buffer the flush refuses.
	reset();
	flush_limit = 0;
	bytes copy = small_dict;
	EXPECT_EQ(unlzma(copy.data(), copy.size(), nullptr, sink, nullptr, nullptr, record), -1);
	EXPECT_EQ(errors, std::vector<std::string>{ "LZMA data is corrupt" });
}

// The first symbol a short repeat: a distance before any output.
TEST(Unlzma, RepeatBeforeOutputIsCorrupt)
{
	// Range-encode is-match 1, is-rep 1, is-rep-G0 0, is-rep0-long 0,
	// each with a fresh probability of one half.
	uint64_t low = 0;
	uint32_t range = 0xffffffff;
	bytes out;
	unsigned char cache = 0;
	uint64_t cache_size = 1;
	auto shift_low = [&] {
		if ((uint32_t)low < 0xff000000u || (int)(low >> 32) != 0) {
			unsigned char carry = (unsigned char)(low >> 32);
			unsigned char temp = cache;
			do {
				out.push_back((unsigned char)(temp + carry));
				temp = 0xff;
			} while (--cache_size != 0);
			cache = (unsigned char)(low >> 24);
		}
		cache_size++;
		low = (low & 0x00ffffff) << 8;
	};
	for (int bit : { 1, 1, 0, 0 }) {
		uint32_t bound = (range >> 11) * 1024;
		if (bit) {
			low += bound;
			range -= bound;
		} else {
			range = bound;
		}
		while (range < (1u << 24)) {
			range <<= 8;
			shift_low();
		}
	}
	for (int i = 0; i < 5; i++)
		shift_low();
	bytes file = { 0x5d, 0, 0, 1, 0, 10, 0, 0, 0, 0, 0, 0, 0 };
	file.insert(file.end(), out.begin(), out.end());
	file.insert(file.end(), 16, 0);
	result r = run(unlzma, file, mode::memory_flush);
	EXPECT_EQ(r.ret, -1);
	EXPECT_EQ(errors, std::vector<std::string>{ "LZMA data is corrupt" });
}

TEST(Unlzma, XzToolArchives)
{
	// xz's .lzma files: unknown size with the end marker.
	const bytes data = sample(100000, 10);
	bytes arch = tool("xz -c --format=lzma --lzma1=preset=1,dict=64KiB %s", data);
	result r = run(unlzma, arch, mode::fill_flush, 0, 333);
	EXPECT_EQ(r.ret, 0);
	EXPECT_TRUE(r.out == data);
	EXPECT_EQ(flush_sizes[0], 65536u);
}

namespace {

uint32_t be32(const unsigned char *p)
{
	return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

void put_be32(bytes &v, uint32_t x)
{
	for (int i = 3; i >= 0; i--)
		v.push_back((unsigned char)(x >> (8 * i)));
}

// Offset of the first block in an lzop file.
size_t lzop_header_size(const bytes &f)
{
	size_t p = 9;
	unsigned version = (f[p] << 8) | f[p + 1];
	p += 2 + 4 + 1 + (version >= 0x0940);
	uint32_t flags = be32(&f[p]);
	p += 4 + ((flags & 0x800) ? 4 : 0) + 8 + (version >= 0x0940 ? 4 : 0);
	p += 1 + f[p];
	return p + 4;
}

uint32_t adler(const unsigned char *p, size_t n)
{
	uint32_t a = 1, b = 0;
	for (size_t i = 0; i < n; i++) {
		a = (a + p[i]) % 65521;
		b = (b + a) % 65521;
	}
	return (b << 16) | a;
}

} // namespace

TEST(Unlzo, BlocksAndChecksums)
{
	// Random data is stored, text compressed; both across 256 KiB blocks.
	bytes data = random_bytes(300000, 11);
	bytes text = sample(400000, 12);
	data.insert(data.end(), text.begin(), text.end());
	bytes arch = tool("lzop -c %s", data);
	size_t hdr = lzop_header_size(arch);
	ASSERT_EQ(be32(&arch[hdr]), 256u * 1024);
	ASSERT_EQ(be32(&arch[hdr + 4]), 256u * 1024) << "first block stored";
	result r = run(unlzo, arch, mode::memory_flush);
	EXPECT_EQ(r.ret, 0);
	EXPECT_TRUE(r.out == data);

	// A damaged stored byte: only the checksum can tell.
	bytes bad = arch;
	bad[hdr + 12 + 1000] ^= 1;
	r = run(unlzo, bad, mode::memory_flush);
	EXPECT_EQ(r.ret, -1);
	EXPECT_EQ(errors, std::vector<std::string>{ "checksum error" });

	// CRC-32 checksums, and no checksums at all.
	for (const char *cmd : { "lzop -c --crc32 %s", "lzop -c -F %s" }) {
		bytes a = tool(cmd, data);
		r = run(unlzo, a, mode::fill_flush, 0, 5000);
		EXPECT_EQ(r.ret, 0) << cmd;
		EXPECT_TRUE(r.out == data) << cmd;
		EXPECT_EQ(r.pos, (long)a.size());
	}
	bytes crc = tool("lzop -c --crc32 %s", data);
	crc[lzop_header_size(crc) + 12 + 7] ^= 0x40;
	r = run(unlzo, crc, mode::memory_flush);
	EXPECT_EQ(errors, std::vector<std::string>{ "checksum error" });

	// The header checksum.
	bad = arch;
	bad[hdr - 6] ^= 1; // inside the modification time
	r = run(unlzo, bad, mode::memory_flush);
	EXPECT_EQ(errors, std::vector<std::string>{ "invalid header" });

	// A block longer than 256 KiB.
	bad = arch;
	bad[hdr + 1] = 0x04;
	bad[hdr + 3] = 0x01; // 262145
	r = run(unlzo, bad, mode::memory_flush);
	EXPECT_EQ(errors, std::vector<std::string>{ "dest len longer than block size" });

	// Compressed length above the uncompressed length.
	bad = arch;
	bad[hdr + 4] = 0x10;
	r = run(unlzo, bad, mode::memory_flush);
	EXPECT_EQ(errors, std::vector<std::string>{ "file corrupted" });

	// Argument checks.
	reset();
	EXPECT_EQ(unlzo(arch.data(), arch.size(), source, sink, nullptr, nullptr, record), -1);
	EXPECT_EQ(errors, std::vector<std::string>{ "Both input pointer and fill function provided, don't know what to do" });
	reset();
	EXPECT_EQ(unlzo(nullptr, 0, nullptr, sink, nullptr, nullptr, record), -1);
	EXPECT_EQ(errors, std::vector<std::string>{ "NULL input pointer and missing fill function" });
	reset();
	EXPECT_EQ(unlzo(arch.data(), arch.size(), nullptr, nullptr, nullptr, nullptr, record), -1);
	EXPECT_EQ(errors, std::vector<std::string>{ "NULL output pointer and no flush function provided" });
}

// A file with checksums of the compressed data too, which the host's lzop
// also accepts; built with the kernel's compressor.
TEST(Unlzo, CompressedDataChecksums)
{
	const bytes data = sample(100000, 13);
	bytes f = { 0x89, 0x4c, 0x5a, 0x4f, 0x00, 0x0d, 0x0a, 0x1a, 0x0a };
	bytes h = { 0x10, 0x40, 0x20, 0xa0, 0x09, 0x40, 0x01, 0x05 };
	put_be32(h, 0x03000003); // Adler-32 of both data and compressed data
	put_be32(h, 0x81a4);
	put_be32(h, 0);
	put_be32(h, 0);
	h.push_back(0);
	f.insert(f.end(), h.begin(), h.end());
	put_be32(f, adler(h.data(), h.size()));
	std::vector<unsigned char> wrk(LZO1X_1_MEM_COMPRESS);
	for (size_t off = 0; off < data.size(); off += 65536) {
		size_t n = std::min<size_t>(65536, data.size() - off);
		bytes c(lzo1x_worst_compress(n));
		size_t clen;
		lzo1x_1_compress(&data[off], n, c.data(), &clen, wrk.data());
		put_be32(f, n);
		put_be32(f, clen);
		put_be32(f, adler(&data[off], n));
		put_be32(f, adler(c.data(), clen));
		f.insert(f.end(), c.begin(), c.begin() + clen);
	}
	put_be32(f, 0);
	EXPECT_TRUE(tool("lzop -d -c %s", f, "x.lzo") == data) << "the host's lzop agrees";

	result r = run(unlzo, f, mode::memory_flush);
	EXPECT_EQ(r.ret, 0);
	EXPECT_TRUE(r.out == data);
	EXPECT_EQ(r.pos, (long)f.size());

	bytes bad = f;
	bad[lzop_header_size(f) + 16 + 10] ^= 0x01;
	r = run(unlzo, bad, mode::memory_flush);
	EXPECT_EQ(errors, std::vector<std::string>{ "checksum error" });
}

TEST(Unlz4, LegacyFrames)
{
	const bytes a = sample(9 << 20, 14), b = sample(5000, 15); // two chunks, then one
	bytes la = tool("lz4 -c -l %s", a), lb = tool("lz4 -c -l %s", b);
	bytes both = la;
	both.insert(both.end(), lb.begin(), lb.end());
	bytes ab = a;
	ab.insert(ab.end(), b.begin(), b.end());
	result r = run(unlz4, both, mode::memory_flush);
	EXPECT_EQ(r.ret, 0);
	EXPECT_TRUE(r.out == ab);
	EXPECT_EQ(r.pos, (long)both.size());
	r = run(unlz4, both, mode::fill_flush, 0, 1 << 20);
	EXPECT_EQ(r.ret, 0);
	EXPECT_TRUE(r.out == ab);

	// A chunk claiming more than the input holds is refused before it is
	// decoded: nothing past the input is read.
	bytes bad = lb;
	bad[4] = 0xff;
	bad[5] = 0xff;
	r = run(unlz4, bad, mode::memory_flush);
	EXPECT_EQ(r.ret, -1);
	EXPECT_EQ(errors, std::vector<std::string>{ "data corrupted" });

	bytes hdr = lb;
	hdr[0] = 0x03;
	r = run(unlz4, hdr, mode::memory_flush);
	EXPECT_EQ(errors, std::vector<std::string>{ "invalid header" });

	bytes dec = lb;
	dec[9] = 0xff; // the token of the first sequence: lengths run off
	for (size_t i = 10; i < 40; i++)
		dec[i] = 0xff;
	r = run(unlz4, dec, mode::memory_flush);
	EXPECT_LT(r.ret, 0);
	EXPECT_EQ(errors, std::vector<std::string>{ "Decoding failed" });
}

TEST(Unzstd, FramesAndWindows)
{
	const bytes data = sample(500000, 16);
	bytes z = tool("zstd -c -q %s", data);
	bytes trailing = z;
	trailing.insert(trailing.end(), { 1, 2, 3, 4 });
	// Trailing data after the frame is not decoded; pos shows the end.
	for (mode m : { mode::memory_flush, mode::memory_outbuf }) {
		result r = run(unzstd, trailing, m, data.size());
		EXPECT_EQ(r.ret, 0);
		EXPECT_TRUE(r.out == data);
		EXPECT_EQ(r.pos, (long)z.size());
	}

	// A 2 GiB window is refused before anything is allocated for it.
	bytes big = { 0x28, 0xb5, 0x2f, 0xfd, 0x00, 21 << 3, 0, 0, 0 };
	result r = run(unzstd, big, mode::memory_flush);
	EXPECT_EQ(r.ret, -1);
	EXPECT_EQ(errors, std::vector<std::string>{ "ZSTD-compressed data has too large a window size" });

	r = run(unzstd, bytes(z.begin(), z.begin() + 4), mode::memory_flush);
	EXPECT_EQ(errors, std::vector<std::string>{ "ZSTD-compressed data has an incomplete frame header" });

	bytes wrong = z;
	wrong[0] = 0x29;
	r = run(unzstd, wrong, mode::memory_flush);
	EXPECT_EQ(errors, std::vector<std::string>{ "Input is not in the ZSTD format (wrong magic bytes)" });

	// Truncated while reading through fill: the end of the input is the
	// end, not a reason to ask again forever.
	r = run(unzstd, bytes(z.begin(), z.end() - 50), mode::fill_flush, 0, 4096);
	EXPECT_EQ(r.ret, -1);
	EXPECT_EQ(errors, std::vector<std::string>{ "ZSTD-compressed data is truncated" });
}

// A caller's buffer of unstated size holds the output and nothing more: the
// decoder must not use the memory after it as scratch space.
TEST(Unzstd, NothingWrittenPastTheOutput)
{
	const bytes data = sample(6000, 18);
	for (const char *cmd : { "zstd -c -q %s", "cat %s | zstd -c -q" }) {
		SCOPED_TRACE(cmd);
		bytes z = tool(cmd, data);
		for (int with_fill = 0; with_fill < 2; with_fill++) {
			bytes out(data.size() + (256 << 10), 0x5a);
			bytes copy = z;
			reset();
			long pos = 0;
			int ret;
			if (with_fill) {
				fill_src = &z;
				fill_pos = 0;
				fill_chunk = z.size();
				ret = unzstd(nullptr, 0, source, nullptr, out.data(), &pos, record);
			} else {
				ret = unzstd(copy.data(), copy.size(), nullptr, nullptr, out.data(), &pos, record);
			}
			EXPECT_EQ(ret, 0) << with_fill;
			EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin())) << with_fill;
			EXPECT_EQ(std::count(out.begin() + data.size(), out.end(), 0x5a), (long)(out.size() - data.size()))
				<< with_fill;
		}
	}
}

TEST(Unxz, Messages)
{
	const bytes data = sample(100000, 17);
	bytes x = tool("xz -c %s", data);
	bytes trailing = x;
	trailing.insert(trailing.end(), 8, 0);
	result r = run(unxz, trailing, mode::memory_flush);
	EXPECT_EQ(r.ret, 0);
	EXPECT_TRUE(r.out == data);
	EXPECT_EQ(r.pos, (long)x.size());

	bytes wrong = x;
	wrong[1] = 0;
	for (mode m : { mode::memory_flush, mode::memory_outbuf }) {
		r = run(unxz, wrong, m, data.size());
		EXPECT_EQ(r.ret, -1);
		EXPECT_EQ(errors, std::vector<std::string>{ "Input is not in the XZ format (wrong magic bytes)" });
	}
	bytes bad = x;
	bad[x.size() / 2] ^= 0x55;
	r = run(unxz, bad, mode::memory_flush);
	EXPECT_EQ(errors, std::vector<std::string>{ "XZ-compressed data is corrupt" });
}

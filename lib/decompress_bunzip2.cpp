// Bzip2 decompression for the boot-time unpacker: Huffman decoding,
// move-to-front, run-length expansion, inverse Burrows-Wheeler transform and
// the final run-length expansion, with every block CRC and the stream CRC
// checked.
#include <telvo/decompress.h>
#include <telvo/slab.h>
#include <telvo/vmalloc.h>
#include <telvo/string.h>
#include <telvo/kernel.h>

namespace {

constexpr int MAX_GROUPS = 6;
constexpr int GROUP_SIZE = 50;		// symbols per selector
constexpr int MAX_HUFCODE_BITS = 20;
constexpr int MAX_SYMBOLS = 258;	// 256 bytes, RUNA and RUNB
constexpr int SYMBOL_RUNA = 0;
constexpr int SYMBOL_RUNB = 1;
constexpr int MAX_SELECTORS = 32768;
constexpr int BZIP2_IOBUF_SIZE = 4096;

// Status values.
constexpr int RETVAL_OK = 0;
constexpr int RETVAL_LAST_BLOCK = -1;
constexpr int RETVAL_NOT_BZIP_DATA = -2;
constexpr int RETVAL_UNEXPECTED_INPUT_EOF = -3;
constexpr int RETVAL_UNEXPECTED_OUTPUT_EOF = -4;
constexpr int RETVAL_DATA_ERROR = -5;
constexpr int RETVAL_OUT_OF_MEMORY = -6;
constexpr int RETVAL_OBSOLETE_INPUT = -7;

struct group_data {
	// Indexed by code length - 1; limit has a sentinel after maxLen.
	int limit[MAX_HUFCODE_BITS + 1];
	int base[MAX_HUFCODE_BITS];
	int permute[MAX_SYMBOLS];
	int minLen, maxLen;
};

} // namespace

struct bunzip_data {
	// Output state. writeCopies: copies of writeCurrent still to write.
	int writeCopies, writePos, writeRunCountdown, writeCount, writeCurrent;
	// Input state.
	long (*fill)(void *buf, unsigned long size);
	long inbufCount, inbufPos;
	unsigned char *inbuf;
	unsigned int inbufBitCount, inbufBits;
	// CRC of the block being written and of the stream.
	unsigned int crc32Table[256], headerCRC, totalCRC, writeCRC;
	bool inBlock;
	// Intermediate buffer: low 8 bits a byte, upper 24 bits a link.
	unsigned int *dbuf, dbufSize;
	unsigned char selectors[MAX_SELECTORS];
	group_data groups[MAX_GROUPS];
	int io_error;
	int byteCount[256];
	unsigned char symToByte[256], mtfSymbol[256];
};

namespace {

constexpr unsigned int low_bits(unsigned int n)
{
	return n >= 32 ? ~0u : (1u << n) - 1;
}

// Reads n <= 32 bits, most significant first. Once the input has ended every
// read gives zero bits.
__init unsigned int get_bits(bunzip_data *bd, unsigned int n)
{
	unsigned int bits = 0;

	while (bd->inbufBitCount < n) {
		if (bd->inbufPos == bd->inbufCount) {
			if (bd->io_error)
				return 0;
			bd->inbufCount = bd->fill ? bd->fill(bd->inbuf, BZIP2_IOBUF_SIZE) : -1;
			if (bd->inbufCount <= 0) {
				bd->inbufCount = bd->inbufPos;
				bd->io_error = RETVAL_UNEXPECTED_INPUT_EOF;
				return 0;
			}
			bd->inbufPos = 0;
		}
		// Keep the reservoir from overflowing: take what it holds first.
		if (bd->inbufBitCount >= 24) {
			bits = bd->inbufBits & low_bits(bd->inbufBitCount);
			n -= bd->inbufBitCount;
			bits <<= n;
			bd->inbufBitCount = 0;
		}
		bd->inbufBits = (bd->inbufBits << 8) | bd->inbuf[bd->inbufPos++];
		bd->inbufBitCount += 8;
	}
	bd->inbufBitCount -= n;
	return bits | ((bd->inbufBits >> bd->inbufBitCount) & low_bits(n));
}

// Returns bits read but not used; nothing to return once the input ended
// (those reads consumed nothing).
__init void put_back_bits(bunzip_data *bd, unsigned int n)
{
	if (!bd->io_error)
		bd->inbufBitCount += n;
}

__init unsigned int get_bits32(bunzip_data *bd)
{
	unsigned int hi = get_bits(bd, 16);
	return (hi << 16) | get_bits(bd, 16);
}

// Canonical Huffman tables from the code lengths of symCount symbols.
__init void build_group(group_data *g, const unsigned char *length, int symCount)
{
	int minLen = length[0], maxLen = length[0];
	int count[MAX_HUFCODE_BITS + 1] = {};

	for (int i = 0; i < symCount; i++) {
		minLen = min(minLen, (int)length[i]);
		maxLen = max(maxLen, (int)length[i]);
		count[length[i]]++;
	}
	g->minLen = minLen;
	g->maxLen = maxLen;

	int pp = 0;
	for (int len = minLen; len <= maxLen; len++)
		for (int s = 0; s < symCount; s++)
			if (length[s] == len)
				g->permute[pp++] = s;

	// Codes of one length are consecutive; the next length starts at
	// twice the value after the last one.
	int code = 0, index = 0;
	for (int len = minLen; len <= maxLen; len++) {
		g->base[len - 1] = code - index;
		code += count[len];
		index += count[len];
		g->limit[len - 1] = (code << (maxLen - len)) - 1;
		code <<= 1;
	}
	g->limit[maxLen] = INT_MAX;
}

// Decodes the next block into dbuf and prepares its output. Returns 0, or
// the last-block status at the end of the stream, or an error status.
__init int get_next_block(bunzip_data *bd)
{
	unsigned int *dbuf = bd->dbuf;
	const int dbufSize = bd->dbufSize;
	unsigned char *selectors = bd->selectors;
	unsigned char *symToByte = bd->symToByte, *mtfSymbol = bd->mtfSymbol;
	int *byteCount = bd->byteCount;

	unsigned int i = get_bits(bd, 24);
	unsigned int j = get_bits(bd, 24);
	bd->headerCRC = get_bits32(bd);
	if (i == 0x177245 && j == 0x385090)
		return RETVAL_LAST_BLOCK;
	if (i != 0x314159 || j != 0x265359)
		return RETVAL_NOT_BZIP_DATA;
	if (get_bits(bd, 1))
		return RETVAL_OBSOLETE_INPUT;
	const unsigned int origPtr = get_bits(bd, 24);
	if (origPtr >= (unsigned int)dbufSize)
		return RETVAL_DATA_ERROR;

	// Which bytes occur: a mask of 16-byte ranges, then one mask per range.
	int symTotal = 0;
	unsigned int ranges = get_bits(bd, 16);
	for (int r = 0; r < 16; r++) {
		if (!(ranges & (1u << (15 - r))))
			continue;
		unsigned int used = get_bits(bd, 16);
		for (int b = 0; b < 16; b++)
			if (used & (1u << (15 - b)))
				symToByte[symTotal++] = (unsigned char)(16 * r + b);
	}

	const int groupCount = get_bits(bd, 3);
	if (groupCount < 2 || groupCount > MAX_GROUPS)
		return RETVAL_DATA_ERROR;
	const int nSelectors = get_bits(bd, 15);
	if (!nSelectors)
		return RETVAL_DATA_ERROR;
	unsigned char groupMtf[MAX_GROUPS];
	for (int g = 0; g < groupCount; g++)
		groupMtf[g] = (unsigned char)g;
	for (int s = 0; s < nSelectors; s++) {
		int n = 0;
		while (get_bits(bd, 1)) {
			if (++n >= groupCount)
				return RETVAL_DATA_ERROR;
		}
		unsigned char g = groupMtf[n];
		for (; n; n--)
			groupMtf[n] = groupMtf[n - 1];
		groupMtf[0] = selectors[s] = g;
	}

	// Code lengths: a 5-bit start, then per symbol steps of 2 bits until
	// a stop (0, whose second bit belongs to what follows), 10 (+1), 11 (-1).
	const int symCount = symTotal + 2;
	for (int g = 0; g < groupCount; g++) {
		unsigned char length[MAX_SYMBOLS];
		int t = get_bits(bd, 5);
		for (int s = 0; s < symCount; s++) {
			for (;;) {
				if (t < 1 || t > MAX_HUFCODE_BITS)
					return RETVAL_DATA_ERROR;
				unsigned int k = get_bits(bd, 2);
				if (k < 2) {
					put_back_bits(bd, 1);
					break;
				}
				t += k == 2 ? 1 : -1;
			}
			length[s] = (unsigned char)t;
		}
		build_group(&bd->groups[g], length, symCount);
	}

	// Huffman-decode the symbols, undoing move-to-front and the RUNA/RUNB
	// run lengths into dbuf.
	for (int b = 0; b < 256; b++) {
		byteCount[b] = 0;
		mtfSymbol[b] = (unsigned char)b;
	}
	int dbufCount = 0, selector = 0, symLeft = 0;
	int runPos = 0, runLength = 0;
	const group_data *hufGroup = nullptr;
	for (;;) {
		if (!symLeft--) {
			symLeft = GROUP_SIZE - 1;
			if (selector >= nSelectors)
				return RETVAL_DATA_ERROR;
			hufGroup = &bd->groups[selectors[selector++]];
		}
		const unsigned int maxLen = hufGroup->maxLen;
		unsigned int code;
		while (bd->inbufBitCount < maxLen) {
			if (bd->inbufPos == bd->inbufCount) {
				code = get_bits(bd, maxLen);
				goto got_bits;
			}
			bd->inbufBits = (bd->inbufBits << 8) | bd->inbuf[bd->inbufPos++];
			bd->inbufBitCount += 8;
		}
		bd->inbufBitCount -= maxLen;
		code = (bd->inbufBits >> bd->inbufBitCount) & low_bits(maxLen);
got_bits:
		int len = hufGroup->minLen;
		while ((int)code > hufGroup->limit[len - 1])
			len++;
		if (len > (int)maxLen)
			return RETVAL_DATA_ERROR;
		put_back_bits(bd, maxLen - len);
		int index = (int)(code >> (maxLen - len)) - hufGroup->base[len - 1];
		if (index < 0 || index >= symCount)
			return RETVAL_DATA_ERROR;
		const int nextSym = hufGroup->permute[index];

		// Run lengths in bijective base 2: RUNA adds the weight, RUNB
		// twice the weight.
		if (nextSym <= SYMBOL_RUNB) {
			if (!runPos) {
				runPos = 1;
				runLength = 0;
			}
			runLength += runPos << nextSym;
			runPos <<= 1;
			if (runLength > dbufSize)
				return RETVAL_DATA_ERROR;
			continue;
		}
		if (runPos) {
			runPos = 0;
			if (runLength > dbufSize - dbufCount)
				return RETVAL_DATA_ERROR;
			unsigned char uc = symToByte[mtfSymbol[0]];
			byteCount[uc] += runLength;
			while (runLength--)
				dbuf[dbufCount++] = uc;
		}
		if (nextSym > symTotal)
			break;

		if (dbufCount >= dbufSize)
			return RETVAL_DATA_ERROR;
		int m = nextSym - 1;
		unsigned char uc = mtfSymbol[m];
		for (; m; m--)
			mtfSymbol[m] = mtfSymbol[m - 1];
		mtfSymbol[0] = uc;
		uc = symToByte[uc];
		byteCount[uc]++;
		dbuf[dbufCount++] = uc;
	}

	// Inverse Burrows-Wheeler transform: link each entry to the position of
	// its byte in the sorted order.
	int pos = 0;
	for (int b = 0; b < 256; b++) {
		int next = pos + byteCount[b];
		byteCount[b] = pos;
		pos = next;
	}
	for (int e = 0; e < dbufCount; e++) {
		unsigned char uc = (unsigned char)(dbuf[e] & 0xff);
		dbuf[byteCount[uc]] |= (unsigned int)e << 8;
		byteCount[uc]++;
	}

	if (dbufCount) {
		if (origPtr >= (unsigned int)dbufCount)
			return RETVAL_DATA_ERROR;
		bd->writePos = dbuf[origPtr] >> 8;
		bd->writeCurrent = dbuf[origPtr] & 0xff;
		bd->writeRunCountdown = 5;
	}
	bd->writeCount = dbufCount;
	return RETVAL_OK;
}

// Ends the current block: checks its CRC and folds it into the stream CRC.
// Returns false on a mismatch.
__init bool end_block(bunzip_data *bd)
{
	bd->inBlock = false;
	unsigned int crc = ~bd->writeCRC;
	bd->totalCRC = ((bd->totalCRC << 1) | (bd->totalCRC >> 31)) ^ crc;
	return crc == bd->headerCRC;
}

// Produces up to len bytes. Returns the count, 0 or less at the end of the
// stream (the last-block status) or on an error.
__init int read_bunzip(bunzip_data *bd, unsigned char *outbuf, int len)
{
	if (bd->writeCount < 0)
		return bd->writeCount;
	int got = 0;
	for (;;) {
		while (bd->writeCopies) {
			if (got == len)
				return got;
			unsigned char c = (unsigned char)bd->writeCurrent;
			outbuf[got++] = c;
			bd->writeCRC = (bd->writeCRC << 8) ^ bd->crc32Table[(bd->writeCRC >> 24) ^ c];
			bd->writeCopies--;
		}

		if (bd->writeCount == 0) {
			if (bd->inBlock && !end_block(bd)) {
				// Fails the final check as a stream CRC mismatch.
				bd->totalCRC = ~bd->headerCRC;
				bd->writeCount = RETVAL_LAST_BLOCK;
				return got ? got : RETVAL_LAST_BLOCK;
			}
			int status = get_next_block(bd);
			if (status) {
				bd->writeCount = status;
				return got ? got : status;
			}
			bd->inBlock = true;
			bd->writeCRC = ~0u;
			continue;
		}

		// Follow the link to the next byte. After four equal bytes the
		// next value is a repeat count for that byte.
		bd->writeCount--;
		unsigned int e = bd->dbuf[bd->writePos];
		int b = e & 0xff;
		bd->writePos = e >> 8;
		if (--bd->writeRunCountdown == 0) {
			bd->writeCopies = b;
			bd->writeRunCountdown = 5;
		} else {
			if (b != bd->writeCurrent)
				bd->writeRunCountdown = 4;
			bd->writeCurrent = b;
			bd->writeCopies = 1;
		}
	}
}

__init int start_bunzip(bunzip_data **bdp, unsigned char *inbuf, long len,
			long (*fill)(void *, unsigned long))
{
	auto *bd = static_cast<bunzip_data *>(kzalloc(sizeof(bunzip_data), GFP_KERNEL));
	*bdp = bd;
	if (!bd)
		return RETVAL_OUT_OF_MEMORY;
	bd->inbuf = inbuf;
	bd->inbufCount = len > 0 ? len : 0;
	bd->fill = fill;

	for (unsigned int i = 0; i < 256; i++) {
		unsigned int c = i << 24;
		for (int k = 0; k < 8; k++)
			c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7 : c << 1;
		bd->crc32Table[i] = c;
	}

	// "BZh" and the block size in units of 100000 entries.
	constexpr unsigned int BZh0 = ('B' << 24) | ('Z' << 16) | ('h' << 8) | '0';
	unsigned int magic = get_bits32(bd);
	if (magic - BZh0 - 1 >= 9)
		return RETVAL_NOT_BZIP_DATA;
	bd->dbufSize = 100000 * (magic - BZh0);
	bd->dbuf = static_cast<unsigned int *>(vmalloc(bd->dbufSize * sizeof(int)));
	if (!bd->dbuf)
		return RETVAL_OUT_OF_MEMORY;
	return RETVAL_OK;
}

} // namespace

extern "C" __init int bunzip2(unsigned char *buf, long len, long (*fill)(void *, unsigned long),
			      long (*flush)(void *, unsigned long), unsigned char *outbuf,
			      long *pos, void (*error)(const char *x))
{
	bunzip_data *bd = nullptr;
	unsigned char *inbuf;
	int i;

	if (flush)
		outbuf = static_cast<unsigned char *>(kmalloc(BZIP2_IOBUF_SIZE, GFP_KERNEL));
	if (!outbuf) {
		error("Could not allocate output buffer");
		return RETVAL_OUT_OF_MEMORY;
	}
	inbuf = buf ? buf : static_cast<unsigned char *>(kmalloc(BZIP2_IOBUF_SIZE, GFP_KERNEL));
	if (!inbuf) {
		error("Could not allocate input buffer");
		i = RETVAL_OUT_OF_MEMORY;
		goto out_outbuf;
	}
	if (!buf)
		len = 0;

	i = start_bunzip(&bd, inbuf, len, fill);
	if (!i) {
		for (;;) {
			i = read_bunzip(bd, outbuf, BZIP2_IOBUF_SIZE);
			if (i <= 0)
				break;
			if (!flush) {
				outbuf += i;
			} else if (flush(outbuf, i) != i) {
				i = RETVAL_UNEXPECTED_OUTPUT_EOF;
				break;
			}
		}
	}

	if (i == RETVAL_LAST_BLOCK) {
		if (bd->headerCRC != bd->totalCRC)
			error("Data integrity error when decompressing.");
		else
			i = RETVAL_OK;
	} else if (i == RETVAL_UNEXPECTED_OUTPUT_EOF) {
		error("Compressed file ends unexpectedly");
	}
	if (bd) {
		vfree(bd->dbuf);
		if (pos)
			*pos = bd->inbufPos;
		kfree(bd);
	}
	if (!buf)
		kfree(inbuf);
out_outbuf:
	if (flush)
		kfree(outbuf);
	return i;
}

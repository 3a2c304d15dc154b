/*
 * Bitmaps: set algebra, counting, shifting and cutting, region allocation,
 * remapping, conversion to and from 64-bit arrays, allocation, and the two
 * text forms (a hexadecimal mask and a range list), parsed and printed.
 *
 * Readers that compare or count mask the undefined tail bits of the last
 * word; writers that work on whole words may set them.
 */
#include <telvo/bitmap.h>
#include <telvo/kernel.h>
#include <telvo/ctype.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/hex.h>
#include <telvo/kstrtox.h>
#include <telvo/slab.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/device.h>
#include <telvo/fs.h>
#include <asm/memory.h>

namespace {

inline unsigned long last_word_mask(unsigned int nbits) { return BITMAP_LAST_WORD_MASK(nbits); }

} // namespace

extern "C" {

bool __bitmap_equal(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] != bitmap2[k])
			return false;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] ^ bitmap2[k]) & last_word_mask(bits))
			return false;
	return true;
}

bool __bitmap_or_equal(const unsigned long *bitmap1, const unsigned long *bitmap2, const unsigned long *bitmap3,
		       unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if ((bitmap1[k] | bitmap2[k]) != bitmap3[k])
			return false;
	if (!(bits % BITS_PER_LONG))
		return true;
	return !(((bitmap1[k] | bitmap2[k]) ^ bitmap3[k]) & last_word_mask(bits));
}

void __bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int bits)
{
	unsigned int k, lim = BITS_TO_LONGS(bits);

	for (k = 0; k < lim; ++k)
		dst[k] = ~src[k];
}

/*
 * dst = src moved towards bit 0 by shift; the top is zero-filled. Works
 * upwards, so dst may equal src.
 */
void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift, unsigned int nbits)
{
	unsigned int k, lim = BITS_TO_LONGS(nbits);
	unsigned int off = min(shift / BITS_PER_LONG, lim), rem = shift % BITS_PER_LONG;
	unsigned long mask = last_word_mask(nbits);

	for (k = 0; off + k < lim; ++k) {
		unsigned long upper, lower;

		// With rem zero the upper word contributes nothing (and a shift
		// by the word size would be undefined).
		if (!rem || off + k + 1 >= lim) {
			upper = 0;
		} else {
			upper = src[off + k + 1];
			if (off + k + 1 == lim - 1)
				upper &= mask;
			upper <<= (BITS_PER_LONG - rem);
		}
		lower = src[off + k];
		if (off + k == lim - 1)
			lower &= mask;
		lower >>= rem;
		dst[k] = lower | upper;
	}
	if (off)
		memset(&dst[lim - off], 0, off * sizeof(unsigned long));
}

// dst = src moved away from bit 0 by shift; works downwards, so dst may
// equal src. Bits moved past nbits are lost in the undefined tail.
void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift, unsigned int nbits)
{
	int k;
	unsigned int lim = BITS_TO_LONGS(nbits);
	unsigned int off = min(shift / BITS_PER_LONG, lim), rem = shift % BITS_PER_LONG;

	for (k = (int)(lim - off) - 1; k >= 0; --k) {
		unsigned long upper, lower;

		if (rem && k > 0)
			lower = src[k - 1] >> (BITS_PER_LONG - rem);
		else
			lower = 0;
		upper = src[k] << rem;
		dst[k + off] = lower | upper;
	}
	if (off)
		memset(dst, 0, off * sizeof(unsigned long));
}

/*
 * Removes the cut bits starting at first and moves the bits above them down.
 * The words from the one holding first are shifted right one bit at a time,
 * each taking the lowest bit of the next; the bits of that word below first
 * are saved before and restored after. dst may equal src.
 */
void bitmap_cut(unsigned long *dst, const unsigned long *src, unsigned int first, unsigned int cut,
		unsigned int nbits)
{
	unsigned int len = BITS_TO_LONGS(nbits);
	unsigned int w = first / BITS_PER_LONG;
	unsigned long keep = 0;

	if (first % BITS_PER_LONG)
		keep = src[w] & (~0UL >> (BITS_PER_LONG - first % BITS_PER_LONG));

	memmove(dst, src, len * sizeof(*dst));
	if (w >= len)
		return;

	// Once every bit from word w up has been shifted out, more steps
	// change nothing: bound the work for any cut.
	cut = min(cut, (len - w) * (unsigned int)BITS_PER_LONG);
	while (cut--) {
		for (unsigned int i = w; i < len; i++) {
			unsigned long carry = i < len - 1 ? dst[i + 1] & 1UL : 0;

			dst[i] = (dst[i] >> 1) | (carry << (BITS_PER_LONG - 1));
		}
	}

	dst[w] &= ~0UL << (first % BITS_PER_LONG);
	dst[w] |= keep;
}

bool __bitmap_and(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;

	for (k = 0; k < lim; k++)
		result |= (dst[k] = bitmap1[k] & bitmap2[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = bitmap1[k] & bitmap2[k] & last_word_mask(bits));
	return result != 0;
}

void __bitmap_or(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, nr = BITS_TO_LONGS(bits);

	for (k = 0; k < nr; k++)
		dst[k] = bitmap1[k] | bitmap2[k];
}

void __bitmap_xor(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, nr = BITS_TO_LONGS(bits);

	for (k = 0; k < nr; k++)
		dst[k] = bitmap1[k] ^ bitmap2[k];
}

bool __bitmap_andnot(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
		     unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;

	for (k = 0; k < lim; k++)
		result |= (dst[k] = bitmap1[k] & ~bitmap2[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = bitmap1[k] & ~bitmap2[k] & last_word_mask(bits));
	return result != 0;
}

void __bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *new_, const unsigned long *mask,
		      unsigned int nbits)
{
	unsigned int k, nr = BITS_TO_LONGS(nbits);

	for (k = 0; k < nr; k++)
		dst[k] = (old[k] & ~mask[k]) | (new_[k] & mask[k]);
}

bool __bitmap_intersects(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] & bitmap2[k])
			return true;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] & bitmap2[k]) & last_word_mask(bits))
			return true;
	return false;
}

bool __bitmap_subset(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] & ~bitmap2[k])
			return false;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] & ~bitmap2[k]) & last_word_mask(bits))
			return false;
	return true;
}

unsigned int __bitmap_weight(const unsigned long *bitmap, unsigned int bits)
{
	unsigned int k, w = 0, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; k++)
		w += hweight_long(bitmap[k]);
	if (bits % BITS_PER_LONG)
		w += hweight_long(bitmap[k] & last_word_mask(bits));
	return w;
}

unsigned int __bitmap_weight_and(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, w = 0, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; k++)
		w += hweight_long(bitmap1[k] & bitmap2[k]);
	if (bits % BITS_PER_LONG)
		w += hweight_long(bitmap1[k] & bitmap2[k] & last_word_mask(bits));
	return w;
}

void __bitmap_set(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	int bits_to_set = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_set = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_set >= 0) {
		*p |= mask_to_set;
		len -= bits_to_set;
		bits_to_set = BITS_PER_LONG;
		mask_to_set = ~0UL;
		p++;
	}
	if (len) {
		mask_to_set &= BITMAP_LAST_WORD_MASK(size);
		*p |= mask_to_set;
	}
}

void __bitmap_clear(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	int bits_to_clear = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_clear = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_clear >= 0) {
		*p &= ~mask_to_clear;
		len -= bits_to_clear;
		bits_to_clear = BITS_PER_LONG;
		mask_to_clear = ~0UL;
		p++;
	}
	if (len) {
		mask_to_clear &= BITMAP_LAST_WORD_MASK(size);
		*p &= ~mask_to_clear;
	}
}

/*
 * The lowest index at or after the first clear bit from start where nr
 * clear bits begin, with index + align_offset a multiple of align_mask + 1.
 * A candidate that holds a set bit restarts the search after that bit. When
 * none fits, the last candidate + nr: a value greater than size.
 */
unsigned long bitmap_find_next_zero_area_off(unsigned long *map, unsigned long size, unsigned long start,
					     unsigned int nr, unsigned long align_mask, unsigned long align_offset)
{
	unsigned long index, end, i;

	for (;;) {
		index = find_next_zero_bit(map, size, start);
		index = ((index + align_offset + align_mask) & ~align_mask) - align_offset;
		end = index + nr;
		if (end > size)
			return end;
		i = find_next_bit(map, end, index);
		if (i >= end)
			return index;
		start = i + 1;
	}
}

} // extern "C"

/* Regions of 2^order bits at an aligned position. */
namespace {

/*
 * The region covers ceil(2^order / word) words from the word holding pos;
 * each gets the mask of min(2^order, word) bits at pos % word. pos is a
 * multiple of 2^order, so a region smaller than a word stays inside one.
 */
int __reg_op(unsigned long *bitmap, unsigned int pos, int order, int reg_op)
{
	unsigned int nbits_reg = 1U << order;
	unsigned int index = pos / BITS_PER_LONG;
	unsigned int offset = pos - index * BITS_PER_LONG;
	unsigned int nlongs_reg = BITS_TO_LONGS(nbits_reg);
	unsigned int nbitsinlong = min(nbits_reg, (unsigned int)BITS_PER_LONG);
	unsigned long mask = 1UL << (nbitsinlong - 1);

	mask += mask - 1;
	mask <<= offset;

	switch (reg_op) {
	case REG_OP_ISFREE:
		for (unsigned int i = 0; i < nlongs_reg; i++)
			if (bitmap[index + i] & mask)
				return 0;
		return 1;
	case REG_OP_ALLOC:
		for (unsigned int i = 0; i < nlongs_reg; i++)
			bitmap[index + i] |= mask;
		break;
	case REG_OP_RELEASE:
		for (unsigned int i = 0; i < nlongs_reg; i++)
			bitmap[index + i] &= ~mask;
		break;
	}
	return 0;
}

} // namespace

extern "C" {

int bitmap_find_free_region(unsigned long *bitmap, unsigned int bits, int order)
{
	const unsigned long step = 1UL << order;

	for (unsigned long pos = 0; pos + step <= bits; pos += step) {
		if (!__reg_op(bitmap, (unsigned int)pos, order, REG_OP_ISFREE))
			continue;
		__reg_op(bitmap, (unsigned int)pos, order, REG_OP_ALLOC);
		return (int)pos;
	}
	return -ENOMEM;
}

void bitmap_release_region(unsigned long *bitmap, unsigned int pos, int order)
{
	__reg_op(bitmap, pos, order, REG_OP_RELEASE);
}

int bitmap_allocate_region(unsigned long *bitmap, unsigned int pos, int order)
{
	if (!__reg_op(bitmap, pos, order, REG_OP_ISFREE))
		return -EBUSY;
	return __reg_op(bitmap, pos, order, REG_OP_ALLOC);
}

// The number of set bits below pos if bit pos is set (and below nbits),
// else -1.
int bitmap_pos_to_ord(const unsigned long *buf, unsigned int pos, unsigned int nbits)
{
	if (pos >= nbits || !test_bit(pos, buf))
		return -1;
	return (int)__bitmap_weight(buf, pos);
}

/*
 * The n-th set bit of old maps to the (n mod weight(new))-th set bit of new;
 * bits not in old, or all bits when new is empty, stay where they are.
 * In-place remapping is not supported: dst equal to src does nothing.
 */
void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old, const unsigned long *new_,
		  unsigned int nbits)
{
	unsigned int oldbit, w;

	if (dst == src)
		return;
	bitmap_zero(dst, nbits);

	w = bitmap_weight(new_, nbits);
	for_each_set_bit(oldbit, src, nbits) {
		int n = bitmap_pos_to_ord(old, oldbit, nbits);

		if (n < 0 || w == 0)
			__set_bit(oldbit, dst);
		else
			__set_bit(find_nth_bit(new_, nbits, n % w), dst);
	}
}

int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *new_, int bits)
{
	int w = (int)bitmap_weight(new_, bits);
	int n = bitmap_pos_to_ord(old, oldbit, bits);

	if (n < 0 || w == 0)
		return oldbit;
	return (int)find_nth_bit(new_, bits, n % w);
}

// The low half of each 64-bit value is the even 32-bit word; the bits above
// nbits in the last destination element are cleared.
void bitmap_from_arr64(unsigned long *bitmap, const u64 *buf, unsigned int nbits)
{
	unsigned long *const start = bitmap;

	for (int n = (int)nbits; n > 0; n -= 64) {
		u64 val = *buf++;

		*bitmap++ = (unsigned long)val;
		if (BITS_PER_LONG == 32 && n > 32)
			*bitmap++ = (unsigned long)(val >> 32);
	}
	if ((nbits % BITS_PER_LONG) && bitmap != start)
		bitmap[-1] &= BITMAP_LAST_WORD_MASK(nbits);
}

void bitmap_to_arr64(u64 *buf, const unsigned long *bitmap, unsigned int nbits)
{
	const unsigned long *end = bitmap + BITS_TO_LONGS(nbits);
	u64 *const start = buf;

	while (bitmap < end) {
		*buf = *bitmap++;
		if (BITS_PER_LONG == 32 && bitmap < end)
			*buf |= (u64)(*bitmap++) << 32;
		buf++;
	}
	if ((nbits % 64) && buf != start)
		buf[-1] &= GENMASK_ULL((nbits - 1) % 64, 0);
}

unsigned long *bitmap_alloc(unsigned int nbits, gfp_t flags)
{
	return (unsigned long *)kmalloc_array(BITS_TO_LONGS(nbits), sizeof(unsigned long), flags);
}

unsigned long *bitmap_zalloc(unsigned int nbits, gfp_t flags)
{
	return bitmap_alloc(nbits, flags | __GFP_ZERO);
}

unsigned long *bitmap_alloc_node(unsigned int nbits, gfp_t flags, int node)
{
	return (unsigned long *)kmalloc_array_node(BITS_TO_LONGS(nbits), sizeof(unsigned long), flags, node);
}

unsigned long *bitmap_zalloc_node(unsigned int nbits, gfp_t flags, int node)
{
	return bitmap_alloc_node(nbits, flags | __GFP_ZERO, node);
}

void bitmap_free(const unsigned long *bitmap)
{
	kfree(bitmap);
}

} // extern "C"

namespace {

void devm_bitmap_free(void *data)
{
	bitmap_free((unsigned long *)data);
}

} // namespace

extern "C" {

unsigned long *devm_bitmap_alloc(struct device *dev, unsigned int nbits, gfp_t flags)
{
	unsigned long *bitmap = bitmap_alloc(nbits, flags);

	if (!bitmap)
		return nullptr;
	if (devm_add_action(dev, devm_bitmap_free, bitmap)) {
		bitmap_free(bitmap);
		return nullptr;
	}
	return bitmap;
}

unsigned long *devm_bitmap_zalloc(struct device *dev, unsigned int nbits, gfp_t flags)
{
	return devm_bitmap_alloc(dev, nbits, flags | __GFP_ZERO);
}

} // extern "C"

/*
 * The text forms. A mask is 32-bit hexadecimal chunks, most significant
 * first, separated by commas; a list is decimal ranges separated by commas.
 * Both come from user space (CPU and interrupt masks in /proc and sysfs).
 */
namespace {

inline bool end_of_str(char c) { return c == '\0' || c == '\n'; }
inline bool __end_of_region(char c) { return isspace(c) || c == ','; }
inline bool end_of_region(char c) { return __end_of_region(c) || end_of_str(c); }

// One region of a range list while it is parsed.
struct region {
	unsigned int start;	// first bit
	unsigned int off;	// bits used at the start of each group
	unsigned int group_len; // length of a group
	unsigned int end;	// last bit, inclusive
	unsigned int nbits;	// bitmap length
};

void bitmap_set_region(const struct region *r, unsigned long *bitmap)
{
	// Stop before start + group_len could wrap around past end.
	for (unsigned int start = r->start;; start += r->group_len) {
		bitmap_set(bitmap, start, min(r->end - start + 1, r->off));
		if (r->end - start < r->group_len)
			break;
	}
}

int bitmap_check_region(const struct region *r)
{
	if (r->start > r->end || r->group_len == 0 || r->off > r->group_len)
		return -EINVAL;
	if (r->end >= r->nbits)
		return -ERANGE;
	return 0;
}

// A decimal number that fits 32 bits, or "N" for the last bit.
const char *bitmap_getnum(const char *str, unsigned int *num, unsigned int lastbit)
{
	unsigned long long n;
	unsigned int len;

	if (str[0] == 'N') {
		*num = lastbit;
		return str + 1;
	}
	len = _parse_integer_limit(str, 10, &n, INT_MAX);
	if (!len)
		return (const char *)ERR_PTR(-EINVAL);
	if ((len & KSTRTOX_OVERFLOW) || n != (u32)n)
		return (const char *)ERR_PTR(-EOVERFLOW);
	*num = (unsigned int)n;
	return str + len;
}

// The next region after separators, or NULL at the end of the list.
const char *bitmap_find_region(const char *str)
{
	while (__end_of_region(*str))
		str++;
	return end_of_str(*str) ? nullptr : str;
}

/*
 * "all" or a number, optionally "-" and a second number, optionally the
 * pattern ":" used "/" group. Returns the position after the region, NULL
 * when the region ended the list, or an error pointer.
 */
const char *bitmap_parse_region(const char *str, struct region *r)
{
	unsigned int lastbit = r->nbits - 1;

	if (!strncasecmp(str, "all", 3)) {
		r->start = 0;
		r->end = lastbit;
		str += 3;
		goto check_pattern;
	}

	str = bitmap_getnum(str, &r->start, lastbit);
	if (IS_ERR(str))
		return str;
	if (end_of_region(*str))
		goto no_end;
	if (*str != '-')
		return (const char *)ERR_PTR(-EINVAL);

	str = bitmap_getnum(str + 1, &r->end, lastbit);
	if (IS_ERR(str))
		return str;

check_pattern:
	if (end_of_region(*str))
		goto no_pattern;
	if (*str != ':')
		return (const char *)ERR_PTR(-EINVAL);

	str = bitmap_getnum(str + 1, &r->off, lastbit);
	if (IS_ERR(str))
		return str;
	if (*str != '/')
		return (const char *)ERR_PTR(-EINVAL);

	str = bitmap_getnum(str + 1, &r->group_len, lastbit);
	if (IS_ERR(str))
		return str;
	// The group ends the region too: "0-7:1/2N" is no list of two regions.
	if (!end_of_region(*str))
		return (const char *)ERR_PTR(-EINVAL);
	return str;

no_end:
	r->end = r->start;
no_pattern:
	r->off = r->end + 1;
	r->group_len = r->end + 1;
	return end_of_str(*str) ? nullptr : str;
}

// Stores chunk number idx (32 bits, 0 the least significant) of a bitmap
// whatever the word size.
void bitmap_put_u32(unsigned long *map, unsigned int idx, u32 val)
{
	constexpr unsigned int per_word = BITS_PER_LONG / 32;
	unsigned int word = idx / per_word, shift = (idx % per_word) * 32;

	map[word] = (map[word] & ~(0xffffffffUL << shift)) | ((unsigned long)val << shift);
}

} // namespace

extern "C" {

/*
 * The range list: comma- or blank-separated regions such as "0-3,8,16-31:2/4"
 * ("N" is the last bit). The bitmap is cleared first; regions parsed before
 * an error stay set.
 */
int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits)
{
	struct region r;
	long ret;

	r.nbits = nmaskbits;
	bitmap_zero(maskp, r.nbits);

	while (buf) {
		buf = bitmap_find_region(buf);
		if (!buf)
			return 0;

		buf = bitmap_parse_region(buf, &r);
		if (IS_ERR(buf))
			return (int)PTR_ERR(buf);

		ret = bitmap_check_region(&r);
		if (ret)
			return (int)ret;

		bitmap_set_region(&r, maskp);
	}
	return 0;
}

int bitmap_parselist_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	char *buf = (char *)memdup_user_nul(ubuf, ulen);
	int ret;

	if (IS_ERR(buf))
		return (int)PTR_ERR(buf);
	ret = bitmap_parselist(buf, maskp, nmaskbits);
	kfree(buf);
	return ret;
}

/*
 * The hexadecimal mask, read from its end backwards in 32-bit chunks: up to
 * eight digits each, separated by commas or blanks (runs of separators count
 * as one). The text ends at a newline, a NUL or after buflen bytes. Bits
 * from the last chunk read up to nmaskbits are cleared.
 */
int bitmap_parse(const char *start, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	const long len = strnchrnul(start, buflen, '\n') - start;
	const unsigned int words = BITS_TO_U32(nmaskbits);
	unsigned int chunks = 0;
	long pos = len - 1; // the last unread character; -1: none left

	for (;;) {
		u32 val = 0;

		while (pos >= 0 && __end_of_region(start[pos]))
			pos--;
		if (pos < 0)
			break;
		if (chunks == words)
			return -EOVERFLOW;

		for (int i = 0; i < 32; i += 4) {
			int c = hex_to_bin((unsigned char)start[pos--]);

			if (c < 0)
				return -EINVAL;
			val |= (u32)c << i;
			if (pos < 0 || __end_of_region(start[pos]))
				break;
		}
		// A ninth digit; any other character starts the next chunk
		// and is refused there.
		if (pos >= 0 && hex_to_bin((unsigned char)start[pos]) >= 0)
			return -EOVERFLOW;
		bitmap_put_u32(maskp, chunks++, val);
	}

	unsigned int unset_bit = chunks * 32;
	if (unset_bit < (unsigned int)nmaskbits) {
		bitmap_clear(maskp, unset_bit, nmaskbits - unset_bit);
		return 0;
	}
	if (find_next_bit(maskp, unset_bit, nmaskbits) != unset_bit)
		return -EOVERFLOW;
	return 0;
}

int bitmap_parse_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	char *buf = (char *)memdup_user_nul(ubuf, ulen);
	int ret;

	if (IS_ERR(buf))
		return (int)PTR_ERR(buf);
	ret = bitmap_parse(buf, UINT_MAX, maskp, nmaskbits);
	kfree(buf);
	return ret;
}

// Formats into the rest of the page that buf lies in.
int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits)
{
	ptrdiff_t len = PAGE_SIZE - ((unsigned long)buf & (PAGE_SIZE - 1));

	return list ? scnprintf(buf, len, "%*pbl\n", nmaskbits, maskp) : scnprintf(buf, len, "%*pb\n", nmaskbits, maskp);
}

} // extern "C"

namespace {

/*
 * For binary attribute files larger than a page: the whole text is built,
 * then count bytes from off are copied, the terminating NUL counted as part
 * of the data.
 */
int bitmap_print_to_buf(bool list, char *buf, const unsigned long *maskp, int nmaskbits, loff_t off, size_t count)
{
	const char *fmt = list ? "%*pbl\n" : "%*pb\n";
	char *data = kasprintf(GFP_KERNEL, fmt, nmaskbits, maskp);
	ssize_t size;

	if (!data)
		return -ENOMEM;
	size = memory_read_from_buffer(buf, count, &off, data, strlen(data) + 1);
	kfree(data);
	return (int)size;
}

} // namespace

extern "C" {

int bitmap_print_bitmask_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, loff_t off, size_t count)
{
	return bitmap_print_to_buf(false, buf, maskp, nmaskbits, off, count);
}

int bitmap_print_list_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, loff_t off, size_t count)
{
	return bitmap_print_to_buf(true, buf, maskp, nmaskbits, off, count);
}

} // extern "C"

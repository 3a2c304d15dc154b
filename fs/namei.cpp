/*
 * Path names.
 *
 * TODO: the path walk itself (subsystem 13); only the name hash that the
 * dentry cache shares with it is here.
 */
#include <telvo/fs.h>
#include <telvo/dcache.h>
#include <telvo/string.h>

namespace {
constexpr u32 GOLDEN_RATIO_32 = 0x61C88647u;

inline u32 rol32(u32 w, unsigned s) { return (w << s) | (w >> (32 - s)); }

inline u32 load_le(const unsigned char *p, unsigned n)
{
	u32 v = 0;
	for (unsigned i = 0; i < n; i++)
		v |= (u32)p[i] << (8 * i);
	return v;
}

// The salt is the parent dentry's address, so one name hashes differently
// in different directories.
struct NameHash {
	u32 x = 0, y;
	explicit NameHash(const void *salt) : y((u32)(unsigned long)salt) {}
	void word(u32 a)
	{
		x ^= a;
		y ^= x;
		x = rol32(x, 7) + y;
		y = rol32(y, 20) * 9;
	}
	u32 finish() const { return (y ^ (x * GOLDEN_RATIO_32)) * GOLDEN_RATIO_32; }
};
} // namespace

extern "C" u32 full_name_hash(const void *salt, const char *name, unsigned int len)
{
	const unsigned char *p = (const unsigned char *)name;
	NameHash h(salt);

	for (; len >= 4; len -= 4, p += 4)
		h.word(load_le(p, 4));
	if (len)
		h.x ^= load_le(p, len);
	return h.finish();
}

extern "C" u64 hashlen_string(const void *salt, const char *name)
{
	size_t len = strlen(name);
	return hashlen_create(full_name_hash(salt, name, len), len);
}

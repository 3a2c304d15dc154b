/*
 * Path names: copying them in from user space, and the name hash.
 *
 * TODO: the path walk itself (subsystem 13); only the name hash that the
 * dentry cache shares with it and the name records are here.
 */
#include <telvo/fs.h>
#include <telvo/dcache.h>
#include <telvo/mount.h>
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/uaccess.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>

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

/*
 * Name records. Most names fit behind the header in one names-cache
 * object; a longer one takes the whole object and a small separate header.
 */
static_assert(EMBEDDED_NAME_MAX == PATH_MAX - 4 * sizeof(void *));

namespace {
// TODO: the audit subsystem; until it exists no call has an audit context,
// so names are never reused and never recorded.
struct filename *audit_reusename(const char __user *uptr) { return nullptr; }
void audit_getname(struct filename *name) {}
} // namespace

extern "C" {
struct filename *getname_flags(const char __user *filename, int flags, int *empty)
{
	struct filename *result;
	char *kname;
	long len;

	result = audit_reusename(filename);
	if (result)
		return result;
	result = (struct filename *)kmem_cache_alloc(names_cachep, GFP_KERNEL);
	if (unlikely(!result))
		return (struct filename *)ERR_PTR(-ENOMEM);

	kname = (char *)result->iname;
	result->name = kname;
	len = strncpy_from_user(kname, filename, EMBEDDED_NAME_MAX);
	if (unlikely(len < 0)) {
		kmem_cache_free(names_cachep, result);
		return (struct filename *)ERR_PTR(len);
	}
	// Too long to embed: the object becomes the name, the header moves out.
	if (unlikely(len == (long)EMBEDDED_NAME_MAX)) {
		const size_t size = __builtin_offsetof(struct filename, iname[1]);
		kname = (char *)result;
		result = (struct filename *)kzalloc(size, GFP_KERNEL);
		if (unlikely(!result)) {
			kmem_cache_free(names_cachep, kname);
			return (struct filename *)ERR_PTR(-ENOMEM);
		}
		result->name = kname;
		len = strncpy_from_user(kname, filename, PATH_MAX);
		if (unlikely(len < 0)) {
			kmem_cache_free(names_cachep, kname);
			kfree(result);
			return (struct filename *)ERR_PTR(len);
		}
		if (unlikely(len == PATH_MAX)) {
			kmem_cache_free(names_cachep, kname);
			kfree(result);
			return (struct filename *)ERR_PTR(-ENAMETOOLONG);
		}
	}
	atomic_set(&result->refcnt, 1);
	if (unlikely(!len)) {
		if (empty)
			*empty = 1;
		if (!(flags & LKUP_EMPTY)) {
			putname(result);
			return (struct filename *)ERR_PTR(-ENOENT);
		}
	}
	result->uptr = filename;
	result->aname = nullptr;
	audit_getname(result);
	return result;
}

struct filename *getname_uflags(const char __user *filename, int uflags)
{
	int flags = (uflags & AT_EMPTY_PATH) ? LKUP_EMPTY : 0;
	return getname_flags(filename, flags, nullptr);
}

struct filename *getname(const char __user *filename) { return getname_flags(filename, 0, nullptr); }

struct filename *getname_kernel(const char *filename)
{
	struct filename *result;
	size_t len = strlen(filename) + 1;

	result = (struct filename *)kmem_cache_alloc(names_cachep, GFP_KERNEL);
	if (unlikely(!result))
		return (struct filename *)ERR_PTR(-ENOMEM);
	if (len <= EMBEDDED_NAME_MAX) {
		result->name = (char *)result->iname;
	} else if (len <= PATH_MAX) {
		const size_t size = __builtin_offsetof(struct filename, iname[1]);
		struct filename *tmp = (struct filename *)kmalloc(size, GFP_KERNEL);
		if (unlikely(!tmp)) {
			kmem_cache_free(names_cachep, result);
			return (struct filename *)ERR_PTR(-ENOMEM);
		}
		tmp->name = (char *)result;
		result = tmp;
	} else {
		kmem_cache_free(names_cachep, result);
		return (struct filename *)ERR_PTR(-ENAMETOOLONG);
	}
	memcpy((char *)result->name, filename, len);
	result->uptr = nullptr;
	result->aname = nullptr;
	atomic_set(&result->refcnt, 1);
	audit_getname(result);
	return result;
}

void putname(struct filename *name)
{
	if (IS_ERR(name))
		return;
	if (WARN_ON_ONCE(!atomic_read(&name->refcnt)))
		return;
	if (!atomic_dec_and_test(&name->refcnt))
		return;
	if (name->name != name->iname) {
		kmem_cache_free(names_cachep, (void *)name->name);
		kfree(name);
	} else {
		kmem_cache_free(names_cachep, name);
	}
}

/*
 * Paths.
 */
void path_get(const struct path *path)
{
	mntget(path->mnt);
	dget(path->dentry);
}

void path_put(const struct path *path)
{
	dput(path->dentry);
	mntput(path->mnt);
}
}

// Host stand-ins for the kernel's allocators: kmalloc and object caches on
// the C library's heap, so that AddressSanitizer sees misuse. The slab
// tests link the real allocator instead, which leaves this unit out.
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include "host_support.h"

struct list_lru;

static thread_local long alloc_fail_after = -1, alloc_fail_count;
static thread_local long alloc_calls;

void host_alloc_fail(long after, long count)
{
	alloc_fail_after = after;
	alloc_fail_count = count;
}

long host_alloc_calls() { return alloc_calls; }

extern "C" {
// Allocation: the C library's heap, so that AddressSanitizer sees misuse.
// A test may make this thread's allocations fail (host_alloc_fail).

static bool host_alloc_should_fail()
{
	alloc_calls++;
	if (alloc_fail_after < 0)
		return false;
	if (alloc_fail_after > 0) {
		alloc_fail_after--;
		return false;
	}
	if (alloc_fail_count == 0) {
		alloc_fail_after = -1;
		return false;
	}
	if (alloc_fail_count > 0)
		alloc_fail_count--;
	return true;
}

// Per-CPU memory (percpu_host) fails and counts with the kmalloc family.
bool host_percpu_alloc_should_fail() { return host_alloc_should_fail(); }

// The kernel's kmalloc alignment: 64 bytes (for DMA), and a power-of-two
// size up to two pages aligned to itself.
static void *kmalloc_aligned(size_t size)
{
	size_t align = 64;
	if (size > align && size <= 8192 && !(size & (size - 1)))
		align = size;
	void *p = nullptr;
	return posix_memalign(&p, align, size ? size : 1) ? nullptr : p;
}

void *__kmalloc(size_t size, unsigned int flags)
{
	if (host_alloc_should_fail())
		return nullptr;
	void *p = kmalloc_aligned(size);
	if (p && (flags & 0x100u)) // __GFP_ZERO
		memset(p, 0, size);
	return p;
}

void kfree(const void *p)
{
	if ((unsigned long)p > 16)
		free(const_cast<void *>(p));
}

size_t ksize(const void *p)
{
	return (unsigned long)p > 16 ? malloc_usable_size(const_cast<void *>(p)) : 0;
}

void *krealloc(const void *p, size_t n, unsigned int flags)
{
	if (!n) {
		kfree(p);
		return (void *)16;
	}
	size_t old = ksize(p);
	void *r = kmalloc_aligned(n);
	if (!r)
		return nullptr;
	if (old)
		memcpy(r, p, old < n ? old : n);
	if ((flags & 0x100u) && n > old)
		memset((char *)r + old, 0, n - old);
	kfree(p);
	return r;
}

// Object caches: a record of size, alignment and constructor (the layout of
// struct kmem_cache); objects come from the heap, each constructed anew.
struct kmem_cache {
	const char *name;
	unsigned int size;
	unsigned int align;
	unsigned int flags;
	void (*ctor)(void *object);
};

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align, unsigned int flags,
				     void (*ctor)(void *))
{
	if (flags & 0x2000u && align < 64) // SLAB_HWCACHE_ALIGN
		align = 64;
	return new kmem_cache{ name, size, align < sizeof(void *) ? (unsigned)sizeof(void *) : align, flags, ctor };
}

// The user-copy window matters only to the image's hardened copies.
struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size, unsigned int align,
					      unsigned int flags, unsigned int useroffset, unsigned int usersize,
					      void (*ctor)(void *))
{
	return kmem_cache_create(name, size, align, flags, ctor);
}

void kmem_cache_destroy(struct kmem_cache *s) { delete s; }

void *kmem_cache_alloc(struct kmem_cache *s, unsigned int flags)
{
	if (host_alloc_should_fail())
		return nullptr;
	void *p = nullptr;
	if (posix_memalign(&p, s->align, s->size))
		return nullptr;
	if (flags & 0x100u) // __GFP_ZERO
		memset(p, 0, s->size);
	if (s->ctor)
		s->ctor(p);
	return p;
}

void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, unsigned int flags)
{
	return kmem_cache_alloc(s, flags);
}

void kmem_cache_free(struct kmem_cache *s, void *object) { free(object); }

void *__kmalloc_node(size_t size, unsigned int flags, int node) { return __kmalloc(size, flags); }

void *__kmalloc_node_track_caller(size_t size, unsigned int flags, int node, unsigned long caller)
{
	return __kmalloc(size, flags);
}

void kfree_sensitive(const void *p)
{
	if ((unsigned long)p > 16)
		memset(const_cast<void *>(p), 0, malloc_usable_size(const_cast<void *>(p)));
	kfree(p);
}

void *kmem_cache_alloc_node(struct kmem_cache *s, unsigned int flags, int node) { return kmem_cache_alloc(s, flags); }

void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	for (size_t i = 0; i < size; i++)
		kfree(p[i]);
}

// Heap memory is no slab object, and the slab allocator is never up.
bool kmem_dump_obj(void *object) { return false; }
bool slab_is_available(void) { return false; }
}

// Host per-CPU memory: every copy of an object in one zeroed block.
#include <cstdlib>
#include <cstring>

// Weak: programs with the real allocators have no failure injection.
extern "C" bool host_percpu_alloc_should_fail() __attribute__((weak));

extern "C" void *__alloc_percpu_gfp(size_t size, size_t align, unsigned int gfp)
{
	if (host_percpu_alloc_should_fail && host_percpu_alloc_should_fail())
		return nullptr;
	if (align < sizeof(void *))
		align = sizeof(void *);
	void *p = aligned_alloc(align, (size + align - 1) / align * align);
	if (p)
		memset(p, 0, size);
	return p;
}

extern "C" void *__alloc_percpu(size_t size, size_t align) { return __alloc_percpu_gfp(size, align, 0); }

extern "C" void free_percpu(void *ptr) { free(ptr); }

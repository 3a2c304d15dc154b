#pragma once
/*
 * Records of the slab allocator shared by its units: the cache, its
 * per-CPU and per-node state, and the slab descriptor laid over the page
 * descriptor of the slab's first page.
 */
#include <telvo/slab.h>
#include <telvo/list.h>
#include <telvo/mm_types.h>
#include <telvo/percpu.h>
#include <telvo/local_lock.h>
#include <telvo/spinlock.h>
#include <telvo/reciprocal_div.h>
#include <telvo/atomic.h>
#include <telvo/mutex.h>
#include <telvo/ratelimit.h>

// Allocator start-up stages.
enum slab_state {
	DOWN = 0,
	PARTIAL = 1,
	PARTIAL_NODE = 2,
	UP = 3,
	FULL = 4,
};

// Preferred and fallback slab: order in the upper 16 bits, objects below.
struct kmem_cache_order_objects {
	unsigned int x;
};

struct slab;

struct kmem_cache_cpu {
	void *freelist;
	unsigned long tid;
	struct slab *slab;
	struct slab *partial;
	local_lock_t lock;
};

struct kmem_cache_node {
	spinlock_t list_lock;
	unsigned long nr_partial;
	struct list_head partial;
	atomic_long_t nr_slabs;
	atomic_long_t total_objects;
	struct list_head full;
};

#define MAX_NUMNODES_SLAB 1

struct kmem_cache {
	percpu<struct kmem_cache_cpu> *cpu_slab;
	slab_flags_t flags;
	unsigned long min_partial;
	unsigned int size;
	unsigned int object_size;
	struct reciprocal_value reciprocal_size;
	unsigned int offset;
	unsigned int cpu_partial;
	unsigned int cpu_partial_slabs;
	struct kmem_cache_order_objects oo;
	struct kmem_cache_order_objects min;
	gfp_t allocflags;
	int refcount;
	void (*ctor)(void *object);
	unsigned int inuse;
	unsigned int align;
	unsigned int red_left_pad;
	const char *name;
	struct list_head list;
	// TODO: the cache's sysfs object, once slab sysfs files exist.
	void *kobj;
	unsigned long random;
	unsigned int *random_seq;
	unsigned int useroffset;
	unsigned int usersize;
	struct kmem_cache_node *node[MAX_NUMNODES_SLAB];
};

// The counters word of a slab.
#define SLAB_INUSE_MASK 0xffffUL
#define SLAB_OBJECTS_SHIFT 16
#define SLAB_OBJECTS_MASK 0x7fffUL
#define SLAB_FROZEN (1UL << 31)

struct slab {
	unsigned long __page_flags;
	union {
		struct list_head slab_list;
		struct callback_head callback_head;
		struct {
			struct slab *next;
			int slabs;
		};
	};
	struct kmem_cache *slab_cache;
	void *freelist;
	unsigned long counters;
	unsigned int __unused;
	atomic_t __page_refcount;
	unsigned long memcg_data;
};

#define SLAB_MATCH(pg, sl) static_assert(__builtin_offsetof(struct page, pg) == __builtin_offsetof(struct slab, sl))
SLAB_MATCH(flags, __page_flags);
SLAB_MATCH(lru, slab_list);
SLAB_MATCH(mapping, slab_cache);
SLAB_MATCH(index, freelist);
SLAB_MATCH(private_data, counters);
SLAB_MATCH(_mapcount, __unused);
SLAB_MATCH(_refcount, __page_refcount);
SLAB_MATCH(memcg_data, memcg_data);
#undef SLAB_MATCH
static_assert(sizeof(struct slab) <= sizeof(struct page));

static inline unsigned int slab_inuse(unsigned long counters) { return counters & SLAB_INUSE_MASK; }
static inline unsigned int slab_objects(unsigned long counters)
{
	return (counters >> SLAB_OBJECTS_SHIFT) & SLAB_OBJECTS_MASK;
}
static inline bool slab_frozen(unsigned long counters) { return counters & SLAB_FROZEN; }
static inline unsigned long slab_counters(unsigned int inuse, unsigned int objects, bool frozen)
{
	return (inuse & SLAB_INUSE_MASK) | ((objects & SLAB_OBJECTS_MASK) << SLAB_OBJECTS_SHIFT) |
	       (frozen ? SLAB_FROZEN : 0);
}

static inline struct slab *page_slab(const struct page *page) { return (struct slab *)page; }
static inline struct page *slab_page(const struct slab *slab) { return (struct page *)slab; }
static inline struct folio *slab_folio(const struct slab *slab) { return (struct folio *)slab; }

static inline unsigned int oo_order(struct kmem_cache_order_objects x) { return x.x >> 16; }
static inline unsigned int oo_objects(struct kmem_cache_order_objects x) { return x.x & 0xffff; }
static inline struct kmem_cache_order_objects oo_make(unsigned int order, unsigned int size)
{
	return { (order << 16) + (4096U << order) / size };
}

// Cache flag sets of the common layer.
#define SLAB_FLAGS_ACCEPTED ((slab_flags_t)0x14BFED00U)
#define SLAB_FLAGS_KEPT ((slab_flags_t)0x14AFED00U)
#define SLAB_DEBUG_FLAGS ((slab_flags_t)0x00210D00U)
#define SLAB_NEVER_MERGE ((slab_flags_t)0x00A90C00U)
#define SLAB_MERGE_SAME ((slab_flags_t)0x0402C000U)

// Gfp bits a slab page may carry over from the request, and invalid ones.
#define GFP_SLAB_BUG_MASK ((gfp_t)0xF8000006U)
#define GFP_RECLAIM_MASK ((gfp_t)0x003BEEE0U)

// The largest object count of a slab, and the order limit.
#define MAX_OBJS_PER_PAGE 32767
#define SLAB_ORDER_LIMIT 12

extern "C" {
// Common layer state (slab_common).
extern enum slab_state slab_state;
extern struct mutex slab_mutex;
extern struct list_head slab_caches;
extern bool slab_nomerge;
extern struct kmem_cache *kmem_cache;

unsigned int calculate_alignment(slab_flags_t flags, unsigned int align, unsigned int size);
void create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size, slab_flags_t flags,
		       unsigned int useroffset, unsigned int usersize);
struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags, const char *name,
				  void (*ctor)(void *));
int slab_unmergeable(struct kmem_cache *s);
void slab_kmem_cache_release(struct kmem_cache *s);
int cache_random_seq_create(struct kmem_cache *cachep, unsigned int count, gfp_t gfp);
void cache_random_seq_destroy(struct kmem_cache *cachep);
int should_failslab(struct kmem_cache *s, gfp_t gfpflags);
void setup_kmalloc_cache_index_table(void);
void create_kmalloc_caches(slab_flags_t flags);
void new_kmalloc_cache(int idx, enum kmalloc_cache_type type, slab_flags_t flags);
struct kmem_cache *create_kmalloc_cache(const char *name, unsigned int size, slab_flags_t flags,
					unsigned int useroffset, unsigned int usersize);
struct kmem_cache *kmalloc_slab(size_t size, gfp_t flags);
void free_large_kmalloc(struct folio *folio, void *object);
void *__kmalloc_large_node(size_t size, gfp_t flags, int node);
extern unsigned char size_index[24];

// The allocator (slub).
extern unsigned int slub_min_order;
extern unsigned int slub_max_order;
extern unsigned int slub_min_objects;
extern bool slub_debug_enabled;
[[nodiscard]] int __kmem_cache_create(struct kmem_cache *s, slab_flags_t flags);
struct kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align, slab_flags_t flags,
				      void (*ctor)(void *));
int __kmem_cache_shutdown(struct kmem_cache *s);
void __kmem_cache_release(struct kmem_cache *s);
bool __kmem_cache_empty(struct kmem_cache *s);
int __kmem_cache_shrink(struct kmem_cache *s);
void *__kmem_cache_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node, size_t orig_size,
			      unsigned long caller);
void __kmem_cache_free(struct kmem_cache *s, void *x, unsigned long caller);
slab_flags_t kmem_cache_flags(unsigned int object_size, slab_flags_t flags, const char *name);
int calculate_sizes(struct kmem_cache *s);
unsigned int calc_slab_order(unsigned int size, unsigned int min_objects, unsigned int max_order,
			     unsigned int fract_leftover);
unsigned int calculate_order(unsigned int size);
void set_cpu_partial(struct kmem_cache *s);
unsigned long slab_min_partial(unsigned int size);
void *get_freepointer(struct kmem_cache *s, void *object);
void set_freepointer(struct kmem_cache *s, void *object, void *fp);
struct slab *new_slab(struct kmem_cache *s, gfp_t flags, int node);
void free_slab(struct kmem_cache *s, struct slab *slab);
void discard_slab(struct kmem_cache *s, struct slab *slab);
void deactivate_slab(struct kmem_cache *s, struct slab *slab, void *freelist);
void put_cpu_partial(struct kmem_cache *s, struct slab *slab, int drain);
void __unfreeze_partials(struct kmem_cache *s, struct slab *partial_slab);
int init_cache_random_seq(struct kmem_cache *s);
void flush_all(struct kmem_cache *s);
void flush_all_cpus_locked(struct kmem_cache *s);
int slub_cpu_dead(unsigned int cpu);
void kmem_cache_init_late(void);
int setup_slub_min_order(char *str);
int setup_slub_max_order(char *str);
int setup_slub_min_objects(char *str);
int setup_slab_nomerge(char *str);
int setup_slab_merge(char *str);
// Rate limit of the out-of-memory report.
extern struct ratelimit_state slub_oom_rs;
}

static inline struct kmem_cache_node *get_node(struct kmem_cache *s, int node) { return s->node[node]; }

extern "C" {
// The slab holding an object (NULL when its page is not a slab page).
struct slab *virt_to_slab(const void *addr);
}

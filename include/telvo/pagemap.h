#pragma once
/*
 * The page cache: folios of file data indexed by page offset in each
 * inode's address_space, their lock bit and the other bits tasks sleep on.
 */
#include <telvo/types.h>
#include <telvo/mm.h>
#include <telvo/fs.h>
#include <telvo/xarray.h>
#include <telvo/wait.h>
#include <telvo/page-flags.h>
#include <telvo/bitops.h>
#include <telvo/pagevec.h>

// Bits of address_space.flags.
enum mapping_flags {
	AS_EIO = 0,
	AS_ENOSPC = 1,
	// AS_MM_ALL_LOCKS (2) and AS_STABLE_WRITES (8) come with the mapping.
	AS_UNEVICTABLE = 3,
	AS_EXITING = 4,
	AS_NO_WRITEBACK_TAGS = 5,
	AS_LARGE_FOLIO_SUPPORT = 6,
	AS_RELEASE_ALWAYS = 7,
};

// Marks on i_pages.
#define PAGECACHE_MARK_DIRTY XA_MARK_0
#define PAGECACHE_MARK_WRITEBACK XA_MARK_1
#define PAGECACHE_MARK_TO_WRITE XA_MARK_2

static inline gfp_t mapping_gfp_mask(const struct address_space *mapping) { return mapping->gfp_mask; }
static inline void mapping_set_gfp_mask(struct address_space *m, gfp_t mask) { m->gfp_mask = mask; }
static inline bool mapping_exiting(const struct address_space *mapping)
{
	return test_bit(AS_EXITING, &mapping->flags);
}
static inline void mapping_set_exiting(struct address_space *mapping) { set_bit(AS_EXITING, &mapping->flags); }
static inline bool mapping_release_always(const struct address_space *mapping)
{
	return test_bit(AS_RELEASE_ALWAYS, &mapping->flags);
}
static inline bool mapping_empty(struct address_space *mapping) { return xa_empty(&mapping->i_pages); }
static inline bool mapping_mapped(struct address_space *mapping)
{
	return !RB_EMPTY_ROOT(&mapping->i_mmap.rb_root);
}
static inline bool mapping_writably_mapped(struct address_space *mapping)
{
	return atomic_read(&mapping->i_mmap_writable) > 0;
}

// Byte offset of a folio, or of the page index within a file.
static inline loff_t folio_pos(const struct folio *folio) { return (loff_t)folio->index << PAGE_SHIFT; }
static inline unsigned long folio_next_index(const struct folio *folio)
{
	return folio->index + folio_nr_pages(folio);
}
static inline bool folio_contains(const struct folio *folio, unsigned long index)
{
	return index - folio->index < folio_nr_pages(folio);
}
static inline struct inode *folio_inode(struct folio *folio) { return folio->mapping->host; }

// A batch of folios gathered, locked and released together.
#define FOLIO_BATCH_SIZE PAGEVEC_SIZE

// Flags of __filemap_get_folio.
#define FGP_TOUCH 0x00000001
#define FGP_LOCKED 0x00000002
#define FGP_CREATE 0x00000004
#define FGP_FOR_WRITE 0x00000008
#define FGP_NO_FS 0x00000010
#define FGP_NO_BLOCK 0x00000020
#define FGP_FAULT_IN 0x00000040
#define FGP_FIRST_PAGE 0x00000080
#define FGP_VALUE_ENTRY 0x00000100
#define FGP_WAIT_STABLE 0x00000200

// A task (or an asynchronous request) waiting for a bit of one folio.
struct wait_page_queue {
	struct folio *folio;
	int bit_nr;
	wait_queue_entry_t wait;
};

// What the waker of a bit is looking for.
struct wait_page_key {
	struct folio *folio;
	int bit_nr;
	int page_match;
};

static inline bool wake_page_match(struct wait_page_queue *wait_page, struct wait_page_key *key)
{
	if (wait_page->folio != key->folio)
		return false;
	key->page_match = 1;
	return wait_page->bit_nr == key->bit_nr;
}

// Bits of vm_fault flags the fault lock looks at come from mm_types.h.

extern "C" {
extern int sysctl_page_lock_unfairness;

void pagecache_init(void);

// The index.
[[nodiscard]] int __filemap_add_folio(struct address_space *mapping, struct folio *folio, unsigned long index,
				      gfp_t gfp, void **shadowp);
[[nodiscard]] int filemap_add_folio(struct address_space *mapping, struct folio *folio, unsigned long index,
				    gfp_t gfp);
void filemap_remove_folio(struct folio *folio);
void __filemap_remove_folio(struct folio *folio, void *shadow);
void filemap_free_folio(struct address_space *mapping, struct folio *folio);
void delete_from_page_cache_batch(struct address_space *mapping, struct folio_batch *fbatch);
void replace_page_cache_page(struct page *old, struct page *new_page);
bool filemap_release_folio(struct folio *folio, gfp_t gfp);

// Waiting on folio bits.
void folio_unlock(struct folio *folio);
void __folio_lock(struct folio *folio);
[[nodiscard]] int __folio_lock_killable(struct folio *folio);
bool __folio_lock_or_retry(struct folio *folio, struct mm_struct *mm, unsigned int flags);
[[nodiscard]] int __folio_lock_async(struct folio *folio, struct wait_page_queue *wait);
void folio_wait_bit(struct folio *folio, int bit_nr);
[[nodiscard]] int folio_wait_bit_killable(struct folio *folio, int bit_nr);
void folio_put_wait_locked(struct folio *folio, int state);
void folio_add_wait_queue(struct folio *folio, wait_queue_entry_t *waiter);
void folio_wait_private_2(struct folio *folio);
[[nodiscard]] int folio_wait_private_2_killable(struct folio *folio);
void folio_end_private_2(struct folio *folio);
void folio_end_writeback(struct folio *folio);
void page_endio(struct page *page, bool is_write, int err);
void unlock_page(struct page *page);

// Lookup.
void *__filemap_get_folio(struct address_space *mapping, unsigned long index, int fgp_flags, gfp_t gfp);
unsigned find_get_entries(struct address_space *mapping, unsigned long start, unsigned long end,
			  struct folio_batch *fbatch, unsigned long *indices);
unsigned find_lock_entries(struct address_space *mapping, unsigned long start, unsigned long end,
			   struct folio_batch *fbatch, unsigned long *indices);
unsigned filemap_get_folios(struct address_space *mapping, unsigned long *start, unsigned long end,
			    struct folio_batch *fbatch);
unsigned filemap_get_folios_contig(struct address_space *mapping, unsigned long *start, unsigned long end,
				   struct folio_batch *fbatch);
unsigned filemap_get_folios_tag(struct address_space *mapping, unsigned long *start, unsigned long end,
				xa_mark_t tag, struct folio_batch *fbatch);
unsigned find_get_pages_range_tag(struct address_space *mapping, unsigned long *index, unsigned long end,
				  xa_mark_t tag, unsigned int nr_pages, struct page **pages);
unsigned long page_cache_next_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan);
unsigned long page_cache_prev_miss(struct address_space *mapping, unsigned long index, unsigned long max_scan);
bool filemap_range_has_page(struct address_space *mapping, loff_t start_byte, loff_t end_byte);
bool filemap_range_has_writeback(struct address_space *mapping, loff_t start_byte, loff_t end_byte);
loff_t mapping_seek_hole_data(struct address_space *mapping, loff_t start, loff_t end, int whence);
}

static inline bool folio_trylock(struct folio *folio)
{
	return !(__atomic_fetch_or(&folio->flags, 1UL << PG_locked, __ATOMIC_ACQUIRE) & (1UL << PG_locked));
}
static inline void folio_lock(struct folio *folio)
{
	if (!folio_trylock(folio))
		__folio_lock(folio);
}
[[nodiscard]] static inline int folio_lock_killable(struct folio *folio)
{
	if (!folio_trylock(folio))
		return __folio_lock_killable(folio);
	return 0;
}
static inline bool folio_lock_or_retry(struct folio *folio, struct mm_struct *mm, unsigned int flags)
{
	return folio_trylock(folio) || __folio_lock_or_retry(folio, mm, flags);
}
static inline void folio_wait_locked(struct folio *folio)
{
	if (folio_test_locked(folio))
		folio_wait_bit(folio, PG_locked);
}
[[nodiscard]] static inline int folio_wait_locked_killable(struct folio *folio)
{
	if (!folio_test_locked(folio))
		return 0;
	return folio_wait_bit_killable(folio, PG_locked);
}
extern "C" void folio_wait_writeback(struct folio *folio);
static inline bool trylock_page(struct page *page) { return folio_trylock(page_folio(page)); }
static inline void lock_page(struct page *page) { folio_lock(page_folio(page)); }

static inline bool filemap_range_needs_writeback(struct address_space *mapping, loff_t start_byte,
						 loff_t end_byte)
{
	if (!mapping->nrpages)
		return false;
	if (!xa_marked(&mapping->i_pages, PAGECACHE_MARK_DIRTY) &&
	    !xa_marked(&mapping->i_pages, PAGECACHE_MARK_WRITEBACK))
		return false;
	return filemap_range_has_writeback(mapping, start_byte, end_byte);
}

// Lookup forms.
static inline struct folio *filemap_get_folio(struct address_space *mapping, unsigned long index)
{
	return (struct folio *)__filemap_get_folio(mapping, index, 0, 0);
}
static inline struct folio *filemap_lock_folio(struct address_space *mapping, unsigned long index)
{
	return (struct folio *)__filemap_get_folio(mapping, index, FGP_LOCKED, 0);
}

// Dirty and writeback state of folios as the index and the locks use it.
struct bdi_writeback;
extern "C" {
void folio_account_cleaned(struct folio *folio, struct bdi_writeback *wb);
bool __folio_end_writeback(struct folio *folio);
void folio_wait_stable(struct folio *folio);
// Marks a page dirty through its mapping; true when it was clean.
bool set_page_dirty(struct page *page);
bool clear_page_dirty_for_io(struct page *page);
bool set_page_writeback(struct page *page);
int __set_page_dirty_nobuffers(struct page *page);
void wait_on_page_writeback(struct page *page);
void wait_for_stable_page(struct page *page);
void page_writeback_init(void);

// Writing and waiting, and the writeback errors seen by callers.
int filemap_check_errors(struct address_space *mapping);
int filemap_check_and_keep_errors(struct address_space *mapping);
void __filemap_set_wb_err(struct address_space *mapping, int err);
int file_check_and_advance_wb_err(struct file *file);
int __filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end, int sync_mode);
int filemap_fdatawrite(struct address_space *mapping);
int filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end);
int filemap_flush(struct address_space *mapping);
int filemap_fdatawait_range(struct address_space *mapping, loff_t start, loff_t end);
int filemap_fdatawait_range_keep_errors(struct address_space *mapping, loff_t start, loff_t end);
int filemap_fdatawait_keep_errors(struct address_space *mapping);
int file_fdatawait_range(struct file *file, loff_t start, loff_t end);
int file_write_and_wait_range(struct file *file, loff_t start, loff_t end);
void filemap_invalidate_lock_two(struct address_space *mapping1, struct address_space *mapping2);
void filemap_invalidate_unlock_two(struct address_space *mapping1, struct address_space *mapping2);
void dio_warn_stale_pagecache(struct file *filp);
ssize_t generic_perform_write(struct kiocb *iocb, struct iov_iter *i);
ssize_t generic_file_direct_write(struct kiocb *iocb, struct iov_iter *from);
ssize_t __generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from);
ssize_t generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from);
int generic_file_mmap(struct file *file, struct vm_area_struct *vma);

// Truncation and invalidation.
void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend);
void truncate_inode_pages(struct address_space *mapping, loff_t lstart);
void truncate_pagecache(struct inode *inode, loff_t newsize);
void truncate_setsize(struct inode *inode, loff_t newsize);
void truncate_pagecache_range(struct inode *inode, loff_t lstart, loff_t lend);
void pagecache_isize_extended(struct inode *inode, loff_t from, loff_t to);
int truncate_inode_folio(struct address_space *mapping, struct folio *folio);
bool truncate_inode_partial_folio(struct folio *folio, loff_t start, loff_t end);
void folio_invalidate(struct folio *folio, size_t offset, size_t length);
unsigned long invalidate_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long end);
unsigned long invalidate_mapping_pagevec(struct address_space *mapping, unsigned long start, unsigned long end,
					 unsigned long *nr_pagevec);
long invalidate_inode_page(struct page *page);
long mapping_evict_folio(struct address_space *mapping, struct folio *folio);
int invalidate_inode_pages2_range(struct address_space *mapping, unsigned long start, unsigned long end);
int invalidate_inode_pages2(struct address_space *mapping);
int generic_error_remove_page(struct address_space *mapping, struct page *page);

// Page-based forms of the folio operations.
struct vm_area_struct;
struct address_space *page_mapping(struct page *page);
void end_page_writeback(struct page *page);
bool page_mapped(struct page *page);
void lru_cache_add(struct page *page);
void lru_cache_add_inactive_or_unevictable(struct page *page, struct vm_area_struct *vma);
[[nodiscard]] int add_to_page_cache_lru(struct page *page, struct address_space *mapping, unsigned long index,
					gfp_t gfp);
void delete_from_page_cache(struct page *page);
int try_to_release_page(struct page *page, gfp_t gfp);
struct page *pagecache_get_page(struct address_space *mapping, unsigned long index, int fgp_flags, gfp_t gfp);
struct page *grab_cache_page_write_begin(struct address_space *mapping, unsigned long index);
}

// Records a writeback error for fsync callers (per opener) and syncfs.
static inline void mapping_set_error(struct address_space *mapping, int error)
{
	if (!error)
		return;
	__filemap_set_wb_err(mapping, error);
	if (mapping->host)
		errseq_set(&mapping->host->i_sb->s_wb_err, error);
	set_bit(error == -ENOSPC ? AS_ENOSPC : AS_EIO, &mapping->flags);
}

/*
 * One readahead request, built on the caller's stack with file, mapping,
 * ra and _index set. The filesystem's readahead consumes its folios in
 * order through readahead_folio.
 */
struct readahead_control {
	struct file *file;
	struct address_space *mapping;
	struct file_ra_state *ra;
	unsigned long _index;
	unsigned int _nr_pages;
	unsigned int _batch_count;
	bool _workingset;
	unsigned long _pflags;
};

#define DEFINE_READAHEAD(ractl, f, r, m, i)                                                       \
	struct readahead_control ractl = { .file = (f), .mapping = (m), .ra = (r), ._index = (i) }

// Largest forced readahead submitted at once (2 MiB).
#define FORCED_RA_CHUNK_PAGES 512

extern "C" {
void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping);
void page_cache_sync_ra(struct readahead_control *ractl, unsigned long req_count);
void page_cache_async_ra(struct readahead_control *ractl, struct folio *folio, unsigned long req_count);
void force_page_cache_ra(struct readahead_control *ractl, unsigned long nr_to_read);
void page_cache_ra_unbounded(struct readahead_control *ractl, unsigned long nr_to_read,
			     unsigned long lookahead_size);
void do_page_cache_ra(struct readahead_control *ractl, unsigned long nr_to_read, unsigned long lookahead_size);
void page_cache_ra_order(struct readahead_control *ractl, struct file_ra_state *ra, unsigned int new_order);
void readahead_expand(struct readahead_control *ractl, loff_t new_start, size_t new_len);
struct folio *__readahead_folio(struct readahead_control *ractl);
// Window sizes: the first for a request of size pages, the one after a
// window of cur pages, both bounded by max.
unsigned long get_init_ra_size(unsigned long size, unsigned long max);
unsigned long get_next_ra_size(struct file_ra_state *ra, unsigned long max);
}

static inline struct folio *readahead_folio(struct readahead_control *ractl)
{
	struct folio *folio = __readahead_folio(ractl);

	// The cache keeps its own reference.
	if (folio)
		folio_put(folio);
	return folio;
}
static inline unsigned long readahead_index(const struct readahead_control *rac) { return rac->_index; }
static inline unsigned int readahead_count(const struct readahead_control *rac) { return rac->_nr_pages; }
static inline loff_t readahead_pos(const struct readahead_control *rac) { return (loff_t)rac->_index * PAGE_SIZE; }
static inline size_t readahead_length(const struct readahead_control *rac)
{
	return (size_t)rac->_nr_pages * PAGE_SIZE;
}

static inline gfp_t readahead_gfp_mask(struct address_space *x)
{
	return mapping_gfp_mask(x) | __GFP_NORETRY | __GFP_NOWARN;
}

// The file size: 64 bits on this 32-bit machine, read whole under the
// sequence count.
static inline loff_t i_size_read(const struct inode *inode)
{
	loff_t size;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&inode->i_size_seqcount);
		size = inode->i_size;
	} while (read_seqcount_retry(&inode->i_size_seqcount, seq));
	return size;
}

// Buffered reads and pages read for filesystems.
struct iov_iter;
typedef int filler_t(struct file *, struct folio *);
extern "C" {
ssize_t filemap_read(struct kiocb *iocb, struct iov_iter *iter, ssize_t already_read);
ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter);
[[nodiscard]] int filemap_write_and_wait_range(struct address_space *mapping, loff_t lstart, loff_t lend);
struct folio *read_cache_folio(struct address_space *mapping, unsigned long index, filler_t *filler,
			       struct file *file);
struct folio *do_read_cache_folio(struct address_space *mapping, unsigned long index, filler_t *filler,
				  struct file *file, gfp_t gfp);
struct page *do_read_cache_page(struct address_space *mapping, unsigned long index, filler_t *filler,
				struct file *file, gfp_t gfp);
struct page *read_cache_page(struct address_space *mapping, unsigned long index, filler_t *filler,
			     struct file *file);
struct page *read_cache_page_gfp(struct address_space *mapping, unsigned long index, gfp_t gfp);
}

#pragma once
// A mapping of real folios on a fake inode and superblock, shared by the
// page-cache tests.
#include "kernel_test.h"
#include "mm_host.h"
#include <vector>
#include <telvo/pagemap.h>
#include <telvo/swap.h>
#include <telvo/gfp.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/fs.h>

struct FakeMapping {
	struct super_operations sops = {};
	struct super_block *sb;
	struct inode *inode;
	struct address_space *mapping;

	FakeMapping()
	{
		// No device: the no-op bdi, which accounts nothing.
		sb = static_cast<struct super_block *>(kzalloc(sizeof(struct super_block), GFP_KERNEL));
		sb->s_op = &sops;
		sb->s_maxbytes = (loff_t)0xFFFFFFFF << 12;
		inode = static_cast<struct inode *>(kzalloc(sizeof(struct inode), GFP_KERNEL));
		inode->i_sb = sb;
		spin_lock_init(&inode->i_lock);
		atomic_set(&inode->i_count, 1);
		inode->i_blkbits = 12;
		mapping = &inode->i_data;
		xa_init(&mapping->i_pages);
		mapping->host = inode;
		inode->i_mapping = mapping;
	}
	~FakeMapping()
	{
		xa_destroy(&mapping->i_pages);
		kfree(inode);
		kfree(sb);
	}
};

struct Filemap : ::testing::Test {
	FakeMapping fm;
	struct address_space *mapping = fm.mapping;
	std::vector<struct folio *> owned;

	static void SetUpTestSuite()
	{
		static bool once;
		host_mm_boot();
		if (!radix_tree_node_cachep)
			radix_tree_init();
		if (!once)
			pagecache_init();
		once = true;
	}
	void TearDown() override
	{
		for (struct folio *f : owned) {
			if (f->mapping) {
				if (!folio_test_locked(f))
					folio_lock(f);
				filemap_remove_folio(f);
			}
			if (folio_test_locked(f))
				folio_unlock(f);
			folio_put(f);
		}
	}
	// A folio the test keeps one reference to until the end.
	struct folio *make(unsigned int order = 0)
	{
		struct page *page = alloc_pages(GFP_KERNEL | (order ? __GFP_COMP : 0), order);
		EXPECT_NE(page, nullptr);
		struct folio *f = page_folio(page);
		owned.push_back(f);
		return f;
	}
	struct folio *add(unsigned long index, unsigned int order = 0)
	{
		struct folio *f = make(order);
		EXPECT_EQ(filemap_add_folio(mapping, f, index, GFP_KERNEL), 0);
		folio_unlock(f);
		// The LRU batch that took the folio holds a reference until drained;
		// the tests count the cache's own.
		lru_add_drain();
		return f;
	}
	void remove(struct folio *f, void *shadow = nullptr)
	{
		folio_lock(f);
		if (shadow) {
			spin_lock(&mapping->host->i_lock);
			xa_lock(&mapping->i_pages);
			__filemap_remove_folio(f, shadow);
			xa_unlock(&mapping->i_pages);
			spin_unlock(&mapping->host->i_lock);
			filemap_free_folio(mapping, f);
		} else {
			filemap_remove_folio(f);
		}
		folio_unlock(f);
	}
	void *entry_at(unsigned long index)
	{
		void *e = __filemap_get_folio(mapping, index, FGP_VALUE_ENTRY, 0);
		if (e && !xa_is_value(e))
			folio_put(static_cast<struct folio *>(e));
		return e;
	}
};

/*
 * Page extensions: per-page records kept beside the page map. No user of
 * them is configured, so no extension memory is ever allocated and every
 * look-up yields nothing.
 */
#include <telvo/mm.h>
#include <telvo/rcupdate.h>
#include <telvo/page_ext.h>

extern "C" {

// One extension record: one flags word.
unsigned long page_ext_size = sizeof(unsigned long);
bool early_page_ext;

int setup_early_page_ext(char *str)
{
	early_page_ext = true;
	return 0;
}

void pgdat_page_ext_init(struct pglist_data *pgdat) { pgdat->node_page_ext = nullptr; }

void page_ext_init_flatmem(void) {}

void page_ext_init_flatmem_late(void) {}

struct page_ext *page_ext_get(struct page *page)
{
	struct pglist_data *pgdat = NODE_DATA(0);

	rcu_read_lock();
	if (!pgdat->node_page_ext) {
		rcu_read_unlock();
		return nullptr;
	}
	unsigned long index = page_to_pfn(page) - pageblock_start_pfn(pgdat->node_start_pfn);

	return (struct page_ext *)((char *)pgdat->node_page_ext + index * page_ext_size);
}

void page_ext_put(struct page_ext *page_ext)
{
	if (unlikely(!page_ext))
		return;
	rcu_read_unlock();
}

} // extern "C"

#pragma once
// Page extensions: records beside the page map (none are configured).
#include <telvo/types.h>

struct page;
struct pglist_data;

struct page_ext {
	unsigned long flags;
};

extern "C" {
extern unsigned long page_ext_size;
extern bool early_page_ext;
int setup_early_page_ext(char *str);
void pgdat_page_ext_init(struct pglist_data *pgdat);
void page_ext_init_flatmem(void);
void page_ext_init_flatmem_late(void);
struct page_ext *page_ext_get(struct page *page);
void page_ext_put(struct page_ext *page_ext);
}

#pragma once
// The tests' control of the fake user pages behind get_user_pages_fast.
#include <cstddef>

struct page;

// User pages: the page-aligned range [base, base + nr * 4096) is backed by
// the page descriptors pages[0..nr); a page is pinned when its first byte
// is readable in the fake user memory (uaccess_host.h). nr 0: none.
void host_user_pages(void *base, struct page *pages, size_t nr);
// The flags of the last get_user_pages_fast call.
unsigned int host_gup_last_flags();

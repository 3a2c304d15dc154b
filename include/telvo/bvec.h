#pragma once
// Page fragments: a page, an offset that may reach into the following
// pages of a compound block, and a length.
#include <telvo/types.h>

struct page;

struct bio_vec {
	struct page *bv_page;
	unsigned int bv_len;
	unsigned int bv_offset;
};

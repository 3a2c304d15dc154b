// Scatter-gather lists: chained tables and their chunk sizes, the page
// builder's merging, page and mapping iterators, copies and splits against
// a flat-buffer oracle, page-block lists and the chunk pools.
#include "kernel_test.h"
#include "sg_test_pages.h"
#include <telvo/scatterlist.h>
#include <telvo/slab.h>
#include <telvo/errno.h>
#include <telvo/gfp.h>
#include <telvo/mm.h>

using SgTest = SgPagesTest;

namespace {

struct Piece {
	unsigned int page; // page index within the test's block
	unsigned int offset, length;
};

// The bytes a list describes, read straight from memory.
std::vector<u8> flatten(struct scatterlist *sgl)
{
	std::vector<u8> out;
	for (struct scatterlist *sg = sgl; sg; sg = sg_next(sg)) {
		const u8 *p = (const u8 *)page_address(sg_page(sg)) + sg->offset;
		out.insert(out.end(), p, p + sg->length);
	}
	return out;
}

// Chunks handed out by kmalloc and the sizes they had, to check the chunk
// layout of chained tables.
std::vector<unsigned int> g_allocs, g_frees;
int g_fail_at = -1;
struct scatterlist *record_alloc(unsigned int nents, gfp_t gfp)
{
	if ((int)g_allocs.size() == g_fail_at)
		return nullptr;
	g_allocs.push_back(nents);
	return (struct scatterlist *)kmalloc_array(nents, sizeof(struct scatterlist), gfp);
}
void record_free(struct scatterlist *sgl, unsigned int nents)
{
	g_frees.push_back(nents);
	kfree(sgl);
}
void reset_records(int fail_at = -1)
{
	g_allocs.clear();
	g_frees.clear();
	g_fail_at = fail_at;
}

// A table of n entries over the pieces, in chunks of max_ents entries.
void build(struct sg_table *t, struct page *base, const std::vector<Piece> &pieces, unsigned int max_ents)
{
	reset_records();
	ASSERT_EQ(__sg_alloc_table(t, (unsigned int)pieces.size(), max_ents, nullptr, 0, GFP_KERNEL, record_alloc),
		  0);
	struct scatterlist *sg;
	unsigned int i;
	for_each_sgtable_sg(t, sg, i)
		sg_set_page(sg, base + pieces[i].page, pieces[i].length, pieces[i].offset);
}
void unbuild(struct sg_table *t, unsigned int max_ents)
{
	__sg_free_table(t, max_ents, 0, record_free, t->orig_nents);
}

// Entries at odd offsets, one past a page boundary, one starting beyond its
// page (offset above 4096) and an empty one.
const std::vector<Piece> kPieces = {
	{ 0, 100, 3000 }, { 1, 5000, 5000 }, { 4, 4000, 200 }, { 6, 0, 4096 },
	{ 5, 17, 0 },	  { 7, 10, 1 },	     { 0, 3900, 700 },
};

} // namespace

TEST_F(SgTest, EntryMarksAndChainWalk)
{
	struct scatterlist a[3], b[2];
	sg_init_table(a, 3);
	sg_init_table(b, 2);
	EXPECT_TRUE(sg_is_last(&a[2]));
	struct page *p = alloc_page(GFP_KERNEL);
	sg_set_page(&a[2], p, 10, 20);
	EXPECT_EQ(sg_page(&a[2]), p);
	EXPECT_TRUE(sg_is_last(&a[2])); // setting the page keeps the mark
	sg_unmark_end(&a[2]);
	sg_chain(a, 3, b);
	EXPECT_TRUE(sg_is_chain(&a[2]));
	EXPECT_EQ(a[2].length, 0u);
	EXPECT_EQ(sg_next(&a[1]), &b[0]);
	EXPECT_EQ(sg_nents(a), 4); // two of a, two of b
	EXPECT_EQ(sg_last(a, 4), &b[1]);
	EXPECT_EQ(sg_next(&b[1]), nullptr);

	a[0].length = 10;
	a[1].length = 20;
	b[0].length = 0;
	b[1].length = 5;
	const std::pair<u64, int> cases[] = { { 0, 0 }, { 1, 1 }, { 10, 1 }, { 11, 2 }, { 30, 2 },
					      { 31, 4 }, { 35, 4 }, { 36, -EINVAL } };
	for (auto [len, want] : cases)
		EXPECT_EQ(sg_nents_for_len(a, len), want) << len;

	sg_mark_end(&b[0]);
	EXPECT_EQ(sg_nents(a), 3);
	EXPECT_DEATH(sg_last(a, 2), "kernel BUG");

	void *buf = (char *)page_address(p) + 300;
	sg_init_one(&b[0], buf, 77);
	EXPECT_EQ(sg_page(&b[0]), p);
	EXPECT_EQ(b[0].offset, 300u);
	EXPECT_EQ(b[0].length, 77u);
	EXPECT_EQ(sg_virt(&b[0]), buf);
	EXPECT_TRUE(sg_is_last(&b[0]));
	__free_page(p);
}

TEST_F(SgTest, ChainedChunkSizes)
{
	// Entries asked -> chunk sizes with 128-entry chunks.
	const std::pair<unsigned, std::vector<unsigned>> cases[] = {
		{ 1, { 1 } },		{ 127, { 127 } },	   { 128, { 128 } },
		{ 129, { 128, 2 } },	{ 255, { 128, 128 } },	   { 256, { 128, 128, 2 } },
		{ 400, { 128, 128, 128, 19 } },
	};
	for (auto &[n, chunks] : cases) {
		struct sg_table t;
		reset_records();
		ASSERT_EQ(__sg_alloc_table(&t, n, 128, nullptr, 0, GFP_KERNEL, record_alloc), 0);
		EXPECT_EQ(g_allocs, chunks) << n;
		EXPECT_EQ(t.orig_nents, n);
		EXPECT_EQ(t.nents, n);
		EXPECT_EQ(sg_nents(t.sgl), (int)n);
		EXPECT_TRUE(sg_is_last(sg_last(t.sgl, n)));
		__sg_free_table(&t, 128, 0, record_free, t.orig_nents);
		EXPECT_EQ(g_frees, chunks) << n;
		EXPECT_EQ(t.sgl, nullptr);
	}
	struct sg_table t;
	EXPECT_EQ(__sg_alloc_table(&t, 0, 128, nullptr, 0, GFP_KERNEL, record_alloc), -EINVAL);

	// The real allocator: full chunks are pages, the rest kmalloc.
	for (unsigned n : { 5u, 128u, 129u, 400u }) {
		ASSERT_EQ(sg_alloc_table(&t, n, GFP_KERNEL), 0);
		EXPECT_EQ(sg_nents(t.sgl), (int)n);
		sg_free_table(&t);
	}
}

TEST_F(SgTest, ChainedAllocationFailure)
{
	// The second chunk fails: the first is counted whole and freed whole.
	struct sg_table t;
	reset_records(1);
	EXPECT_EQ(__sg_alloc_table(&t, 200, 128, nullptr, 0, GFP_KERNEL, record_alloc), -ENOMEM);
	EXPECT_EQ(t.orig_nents, 128u);
	EXPECT_EQ(t.nents, 128u);
	__sg_free_table(&t, 128, 0, record_free, t.orig_nents);
	EXPECT_EQ(g_frees, std::vector<unsigned>{ 128 });

	// The third of 300 fails.
	reset_records(2);
	EXPECT_EQ(__sg_alloc_table(&t, 300, 128, nullptr, 0, GFP_KERNEL, record_alloc), -ENOMEM);
	EXPECT_EQ(t.orig_nents, 255u);
	__sg_free_table(&t, 128, 0, record_free, t.orig_nents);
	EXPECT_EQ(g_frees, (std::vector<unsigned>{ 128, 128 }));

	// sg_alloc_table frees what it built: the page chunk, then a failed kmalloc.
	host_alloc_fail(0, -1);
	EXPECT_EQ(sg_alloc_table(&t, 129, GFP_KERNEL), -ENOMEM);
	host_alloc_fail(-1, 0);
	EXPECT_EQ(t.sgl, nullptr);

	// A caller's first chunk is used once and never freed.
	struct scatterlist first[8];
	reset_records();
	ASSERT_EQ(__sg_alloc_table(&t, 20, 128, first, 8, GFP_KERNEL, record_alloc), 0);
	EXPECT_EQ(t.sgl, first);
	EXPECT_EQ(g_allocs, std::vector<unsigned>{ 13 });
	EXPECT_TRUE(sg_is_chain(&first[7]));
	EXPECT_EQ(sg_nents(t.sgl), 20);
	__sg_free_table(&t, 128, 8, record_free, t.orig_nents);
	EXPECT_EQ(g_frees, std::vector<unsigned>{ 13 });
}

TEST_F(SgTest, CopiesAgainstFlatBuffer)
{
	struct page *base = block(3, 1);
	// Chunks of 3 entries: the seven pieces span three chained chunks.
	for (unsigned max_ents : { 3u, 128u }) {
		struct sg_table t;
		build(&t, base, kPieces, max_ents);
		std::vector<u8> oracle = flatten(t.sgl);
		size_t total = oracle.size();
		ASSERT_EQ(total, 3000u + 5000 + 200 + 4096 + 0 + 1 + 700);

		for (size_t skip : { (size_t)0, (size_t)1, (size_t)2999, (size_t)3000, (size_t)7999, (size_t)8000,
				     (size_t)12295, (size_t)12296, total - 1 }) {
			for (size_t len : { (size_t)1, (size_t)100, (size_t)4097, total }) {
				std::vector<u8> got(len + 1, 0xee);
				size_t want = std::min(len, total - skip);
				EXPECT_EQ(sg_pcopy_to_buffer(t.sgl, t.nents, got.data(), len, skip), want);
				EXPECT_TRUE(std::equal(got.begin(), got.begin() + want, oracle.begin() + skip));
				EXPECT_EQ(got[want], 0xee);
			}
		}
		std::vector<u8> scratch(10);
		EXPECT_EQ(sg_pcopy_to_buffer(t.sgl, t.nents, scratch.data(), 10, total), 0u);
		EXPECT_EQ(sg_pcopy_to_buffer(t.sgl, t.nents, scratch.data(), 10, total + 5), 0u);

		// Writing into the list changes exactly the bytes the oracle says.
		std::vector<u8> src(5000);
		for (size_t i = 0; i < src.size(); i++)
			src[i] = (u8)(i * 7 + 3);
		EXPECT_EQ(sg_pcopy_from_buffer(t.sgl, t.nents, src.data(), src.size(), 2500), 5000u);
		std::copy(src.begin(), src.end(), oracle.begin() + 2500);
		EXPECT_EQ(flatten(t.sgl), oracle);
		EXPECT_EQ(sg_zero_buffer(t.sgl, t.nents, 4000, 9000), total - 9000);
		std::fill(oracle.begin() + 9000, oracle.end(), 0);
		EXPECT_EQ(flatten(t.sgl), oracle);

		std::vector<u8> all(total);
		EXPECT_EQ(sg_copy_to_buffer(t.sgl, t.nents, all.data(), total), total);
		EXPECT_EQ(all, oracle);
		EXPECT_EQ(sg_copy_from_buffer(t.sgl, 2, src.data(), src.size()), 5000u); // two entries: 8000 bytes
		std::copy(src.begin(), src.end(), oracle.begin());
		EXPECT_EQ(flatten(t.sgl), oracle);
		unbuild(&t, max_ents);
	}
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);
}

TEST_F(SgTest, PageIterators)
{
	struct page *base = block(3, 2);
	struct sg_table t;
	build(&t, base, kPieces, 3);
	std::vector<struct page *> want;
	for (const Piece &p : kPieces)
		for (unsigned k = 0; k < (p.offset + p.length + 4095) / 4096; k++)
			want.push_back(base + p.page + k);
	std::vector<struct page *> got;
	struct sg_page_iter piter;
	for_each_sg_page(t.sgl, &piter, t.nents, 0)
		got.push_back(sg_page_iter_page(&piter));
	EXPECT_EQ(got, want);
	// Starting two pages in; and limited to the first two entries.
	got.clear();
	for_each_sg_page(t.sgl, &piter, t.nents, 2)
		got.push_back(sg_page_iter_page(&piter));
	EXPECT_EQ(got, std::vector<struct page *>(want.begin() + 2, want.end()));
	got.clear();
	for_each_sg_page(t.sgl, &piter, 2, 0)
		got.push_back(sg_page_iter_page(&piter));
	EXPECT_EQ(got, std::vector<struct page *>(want.begin(), want.begin() + 4));

	// The mapped side counts by dma_length: two mapped entries.
	struct scatterlist *sg = t.sgl;
	sg->dma_address = 0x80000000;
	sg->dma_length = 9000; // offset 100: three pages
	sg = sg_next(sg);
	sg->dma_address = 0x90000000;
	sg->dma_length = 1; // offset 5000: two pages
	std::vector<dma_addr_t> addrs;
	struct sg_dma_page_iter diter;
	for_each_sg_dma_page(t.sgl, &diter, 2, 0)
		addrs.push_back(sg_page_iter_dma_address(&diter));
	EXPECT_EQ(addrs, (std::vector<dma_addr_t>{ 0x80000000, 0x80001000, 0x80002000, 0x90000000, 0x90001000 }));
	unbuild(&t, 3);
}

TEST_F(SgTest, MappingIterator)
{
	struct page *base = block(3, 3);
	struct sg_table t;
	build(&t, base, kPieces, 3);
	std::vector<u8> oracle = flatten(t.sgl);

	// Pieces never cross a page; consuming part of one leaves the rest for
	// the next step.
	for (unsigned flags : { SG_MITER_FROM_SG, SG_MITER_FROM_SG | SG_MITER_ATOMIC }) {
		struct sg_mapping_iter m;
		sg_miter_start(&m, t.sgl, t.nents, flags);
		std::vector<u8> got;
		while (sg_miter_next(&m)) {
			uintptr_t a = (uintptr_t)m.addr;
			EXPECT_LE(a % 4096 + m.length, 4096u);
			size_t take = m.length > 10 ? m.length / 2 : m.length;
			got.insert(got.end(), (u8 *)m.addr, (u8 *)m.addr + take);
			m.consumed = take;
		}
		sg_miter_stop(&m);
		EXPECT_EQ(got, oracle);
	}

	// Skipping lands on the byte the oracle has there.
	for (size_t skip : { 0u, 1u, 2999u, 3000u, 4100u, 8000u, 12296u }) {
		struct sg_mapping_iter m;
		sg_miter_start(&m, t.sgl, t.nents, SG_MITER_FROM_SG);
		ASSERT_TRUE(sg_miter_skip(&m, skip));
		// An empty entry gives an empty piece.
		do
			ASSERT_TRUE(sg_miter_next(&m));
		while (!m.length);
		EXPECT_EQ(*(u8 *)m.addr, oracle[skip]) << skip;
		sg_miter_stop(&m);
	}
	struct sg_mapping_iter m;
	sg_miter_start(&m, t.sgl, t.nents, SG_MITER_FROM_SG);
	EXPECT_FALSE(sg_miter_skip(&m, oracle.size() + 1));
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);

	// Taking more than the piece warns and counts as the whole piece.
	sg_miter_start(&m, t.sgl, t.nents, SG_MITER_TO_SG);
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ(m.length, 3000u);
	m.consumed = 5000;
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	EXPECT_EQ(m.addr, (u8 *)page_address(base + 2) + 904);
	EXPECT_EQ(m.length, 4096u - 904);
	sg_miter_stop(&m);

	// No direction given.
	sg_miter_start(&m, t.sgl, t.nents, SG_MITER_ATOMIC);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	unbuild(&t, 3);
}

TEST_F(SgTest, SplitAtEveryBoundary)
{
	struct page *base = block(1, 4);
	// Small entries at odd offsets, so every split point can be tried.
	const std::vector<Piece> pieces = { { 0, 10, 7 }, { 0, 300, 1 }, { 1, 5, 13 }, { 0, 4000, 5 }, { 1, 77, 9 } };
	struct sg_table t;
	build(&t, base, pieces, 3);
	std::vector<u8> oracle = flatten(t.sgl);
	const size_t total = oracle.size();

	auto check_part = [&](struct scatterlist *part, size_t from, size_t len) {
		std::vector<u8> got = flatten(part);
		ASSERT_EQ(got.size(), len);
		EXPECT_TRUE(std::equal(got.begin(), got.end(), oracle.begin() + from));
	};
	for (size_t skip = 0; skip < total; skip++) {
		for (size_t a = 1; skip + a < total; a++) {
			for (size_t b : { total - skip - a, (size_t)1 }) {
				size_t sizes[2] = { a, b };
				struct scatterlist *out[2];
				int mapped[2];
				ASSERT_EQ(sg_split(t.sgl, 0, skip, 2, sizes, out, mapped, GFP_KERNEL), 0);
				check_part(out[0], skip, a);
				check_part(out[1], skip + a, b);
				EXPECT_EQ(mapped[0], sg_nents(out[0]));
				kfree(out[0]);
				kfree(out[1]);
			}
		}
		size_t whole = total - skip;
		struct scatterlist *out1;
		ASSERT_EQ(sg_split(t.sgl, 0, skip, 1, &whole, &out1, nullptr, GFP_KERNEL), 0);
		check_part(out1, skip, whole);
		kfree(out1);
		size_t too_much = whole + 1;
		EXPECT_EQ(sg_split(t.sgl, 0, skip, 1, &too_much, &out1, nullptr, GFP_KERNEL), -EINVAL);
	}
	size_t zero[2] = { 5, 0 };
	struct scatterlist *out[3];
	EXPECT_EQ(sg_split(t.sgl, 0, 0, 2, zero, out, nullptr, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(sg_split(t.sgl, 0, 0, 0, zero, out, nullptr, GFP_KERNEL), -EINVAL);
	unbuild(&t, 3);
}

TEST_F(SgTest, SplitLayoutAndMappedSide)
{
	struct page *base = block(2, 5);
	struct scatterlist in[3];
	sg_init_table(in, 3);
	for (int i = 0; i < 3; i++) {
		sg_set_page(&in[i], base + i, 1000, 64u * (unsigned)i);
		in[i].dma_address = 0x10000000u + 0x1000u * (unsigned)i;
		in[i].dma_length = 1000;
	}
	size_t sizes[2] = { 1500, 1500 };
	struct scatterlist *out[2];
	int mapped[2];
	ASSERT_EQ(sg_split(in, 3, 0, 2, sizes, out, mapped, GFP_KERNEL), 0);
	EXPECT_EQ(out[0][0].length, 1000u);
	EXPECT_EQ(out[0][1].length, 500u);
	EXPECT_EQ(out[0][1].offset, 64u);
	EXPECT_TRUE(sg_is_last(&out[0][1]));
	EXPECT_EQ(out[1][0].length, 500u);
	EXPECT_EQ(out[1][0].offset, 64u + 500);
	EXPECT_EQ(out[1][1].length, 1000u);
	EXPECT_EQ(out[1][1].offset, 128u); // its own offset, not 0
	EXPECT_EQ(mapped[0], 2);
	EXPECT_EQ(mapped[1], 2);
	EXPECT_EQ(out[1][0].dma_address, 0x10001000u + 500);
	EXPECT_EQ(out[1][0].dma_length, 500u);
	EXPECT_EQ(out[0][1].dma_length, 500u);
	kfree(out[0]);
	kfree(out[1]);

	// One mapped segment over all three: each part maps to one entry.
	in[0].dma_length = 3000;
	sizes[0] = 1400;
	ASSERT_EQ(sg_split(in, 1, 100, 2, sizes, out, mapped, GFP_KERNEL), 0);
	EXPECT_EQ(mapped[0], 1);
	EXPECT_EQ(mapped[1], 1);
	EXPECT_EQ(out[0][0].length, 900u);
	EXPECT_EQ(out[0][0].dma_address, 0x10000000u + 100);
	EXPECT_EQ(out[0][0].dma_length, 1400u);
	EXPECT_EQ(out[1][0].dma_address, 0x10000000u + 1500);
	EXPECT_EQ(out[1][0].dma_length, 1500u);
	kfree(out[0]);
	kfree(out[1]);

	// A part that needs more mapped entries than CPU-side entries.
	size_t one = 1000;
	in[0].dma_length = 500;
	in[1].dma_address = 0x20000000;
	in[1].dma_length = 500;
	EXPECT_EQ(sg_split(in, 2, 0, 1, &one, out, mapped, GFP_KERNEL), -EINVAL);

	host_alloc_fail(1, 1);
	EXPECT_EQ(sg_split(in, 0, 0, 2, sizes, out, mapped, GFP_KERNEL), -ENOMEM);
	host_alloc_fail(-1, 0);
}

TEST_F(SgTest, AppendFromPagesMerging)
{
	struct page *p = block(3, 6); // eight contiguous pages
	struct sg_table t;
	struct page *three[3] = { p, p + 1, p + 2 };

	// Contiguous pages up to max_segment per entry.
	ASSERT_EQ(sg_alloc_table_from_pages_segment(&t, three, 3, 0, 3 * 4096, 8192, GFP_KERNEL), 0);
	ASSERT_EQ(t.orig_nents, 2u);
	EXPECT_EQ(t.sgl[0].length, 8192u);
	EXPECT_EQ(t.sgl[1].length, 4096u);
	EXPECT_EQ(sg_page(&t.sgl[1]), p + 2);
	EXPECT_TRUE(sg_is_last(&t.sgl[1]));
	sg_free_table(&t);

	// Offset and size trim the first and last entries; gaps split.
	struct page *mixed[5] = { p + 3, p + 4, p, p + 6, p + 7 };
	ASSERT_EQ(sg_alloc_table_from_pages_segment(&t, mixed, 5, 100, 5 * 4096 - 100 - 50, 1u << 20, GFP_KERNEL),
		  0);
	ASSERT_EQ(t.orig_nents, 3u);
	EXPECT_EQ(t.sgl[0].offset, 100u);
	EXPECT_EQ(t.sgl[0].length, 8192u - 100);
	EXPECT_EQ(t.sgl[1].length, 4096u);
	EXPECT_EQ(sg_page(&t.sgl[2]), p + 6);
	EXPECT_EQ(t.sgl[2].length, 8192u - 50);
	sg_free_table(&t);

	EXPECT_EQ(sg_alloc_table_from_pages_segment(&t, three, 3, 0, 3 * 4096, 4095, GFP_KERNEL), -EINVAL);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);

	// Two appends: the second's first page continues the last entry.
	struct sg_append_table app = {};
	ASSERT_EQ(sg_alloc_append_table_from_pages(&app, three, 2, 0, 8192, 1u << 20, 4, GFP_KERNEL), 0);
	EXPECT_EQ(app.sgt.nents, 1u);
	EXPECT_FALSE(sg_is_last(app.prv));
	EXPECT_EQ(sg_alloc_append_table_from_pages(&app, three + 2, 1, 5, 4096, 1u << 20, 0, GFP_KERNEL), -EINVAL);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
	struct page *next2[2] = { p + 2, p + 3 };
	ASSERT_EQ(sg_alloc_append_table_from_pages(&app, next2, 2, 0, 8192, 1u << 20, 0, GFP_KERNEL), 0);
	EXPECT_EQ(app.sgt.nents, 1u);
	EXPECT_EQ(app.sgt.sgl[0].length, 4u * 4096);
	EXPECT_TRUE(sg_is_last(app.prv));
	sg_free_append_table(&app);

	// Merging stops at max_segment, and a last entry that ends inside its
	// page is never continued.
	app = {};
	ASSERT_EQ(sg_alloc_append_table_from_pages(&app, three, 1, 0, 4096, 8192, 8, GFP_KERNEL), 0);
	struct page *more[3] = { p + 1, p + 2, p + 3 };
	ASSERT_EQ(sg_alloc_append_table_from_pages(&app, more, 3, 0, 3 * 4096, 8192, 3, GFP_KERNEL), 0);
	EXPECT_EQ(app.sgt.nents, 2u);
	EXPECT_EQ(app.sgt.sgl[0].length, 8192u);
	EXPECT_EQ(app.sgt.sgl[1].length, 8192u);
	struct page *short1[1] = { p + 4 };
	ASSERT_EQ(sg_alloc_append_table_from_pages(&app, short1, 1, 0, 100, 1u << 20, 2, GFP_KERNEL), 0);
	EXPECT_EQ(app.sgt.nents, 2u); // merged, 100 bytes
	EXPECT_EQ(app.sgt.sgl[1].length, 8192u + 100);
	struct page *after[1] = { p + 5 };
	ASSERT_EQ(sg_alloc_append_table_from_pages(&app, after, 1, 0, 4096, 1u << 20, 0, GFP_KERNEL), 0);
	EXPECT_EQ(app.sgt.nents, 3u);
	EXPECT_EQ(sg_nents(app.sgt.sgl), 3);
	sg_free_append_table(&app);

	// Many runs chain chunks: alternating pages never merge.
	std::vector<struct page *> many(300);
	for (size_t i = 0; i < many.size(); i++)
		many[i] = p + (i % 2) * 2;
	ASSERT_EQ(sg_alloc_table_from_pages_segment(&t, many.data(), 300, 0, 300 * 4096, 1u << 20, GFP_KERNEL), 0);
	EXPECT_EQ(t.orig_nents, 300u);
	EXPECT_EQ(sg_nents(t.sgl), 300);
	struct scatterlist *sg;
	unsigned int i;
	for_each_sgtable_sg(&t, sg, i) {
		EXPECT_EQ(sg_page(sg), many[i]);
		EXPECT_EQ(sg->length, 4096u);
	}
	sg_free_table(&t);
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);

	// A failed chunk leaves the last entry as it was.
	app = {};
	ASSERT_EQ(sg_alloc_append_table_from_pages(&app, three, 1, 0, 4096, 1u << 20, 1, GFP_KERNEL), 0);
	std::vector<struct page *> far(4, p + 7);
	far[0] = p + 1; // merged, then the chunk for the rest fails
	host_alloc_fail(0, -1);
	EXPECT_EQ(sg_alloc_append_table_from_pages(&app, far.data(), 4, 0, 4 * 4096, 8192, 0, GFP_KERNEL), -ENOMEM);
	host_alloc_fail(-1, 0);
	EXPECT_EQ(app.sgt.sgl[0].length, 4096u);
	sg_free_append_table(&app);
}

TEST_F(SgTest, PageBlockLists)
{
	unsigned int nent = 0;
	struct scatterlist *sgl = sgl_alloc(10000, GFP_KERNEL, &nent);
	ASSERT_NE(sgl, nullptr);
	EXPECT_EQ(nent, 3u);
	EXPECT_EQ(sg_nents(sgl), 3);
	EXPECT_EQ(sgl[2].length, 10000u - 8192);
	EXPECT_EQ(sg_zero_buffer(sgl, nent, 10000, 0), 10000u);
	sgl_free(sgl);

	sgl = sgl_alloc_order(10000, 1, true, GFP_KERNEL, &nent);
	ASSERT_NE(sgl, nullptr);
	EXPECT_EQ(nent, 2u);
	EXPECT_EQ(sgl[0].length, 8192u);
	EXPECT_EQ(sgl[1].length, 10000u - 8192);
	EXPECT_FALSE(sg_is_last(&sgl[1]));
	EXPECT_TRUE(sg_is_last(&sgl[2])); // the spare for chaining
	sgl_free_order(sgl, 1);

	EXPECT_EQ(sgl_alloc(0, GFP_KERNEL, &nent), nullptr);
	EXPECT_EQ(sgl_alloc(1ULL << 40, GFP_KERNEL, &nent), nullptr);
	EXPECT_EQ(sgl_alloc_order(4096, 20, false, GFP_KERNEL, &nent), nullptr);
	// More pages than the allocator has: everything taken is given back.
	sgl = sgl_alloc(0xfffff000ULL, GFP_KERNEL, &nent);
	EXPECT_EQ(sgl, nullptr);
	if (sgl)
		sgl_free(sgl);
	sgl = sgl_alloc(32 * 4096, GFP_KERNEL, &nent);
	ASSERT_NE(sgl, nullptr);
	sgl_free(sgl);
}

namespace {
// The pools exist once per run; the first set-up fails on purpose.
int g_pool_first_ret = 1;
std::string g_pool_first_log;
void pools_ready()
{
	if (g_pool_first_ret != 1)
		return;
	host_log_take();
	host_alloc_fail(0, -1);
	g_pool_first_ret = sg_pool_init();
	host_alloc_fail(-1, 0);
	g_pool_first_log = host_log_take();
	ASSERT_EQ(sg_pool_init(), 0);
}
} // namespace

TEST_F(SgTest, PoolsAndChainedTables)
{
	pools_ready();
	EXPECT_EQ(g_pool_first_ret, -ENOMEM);
	EXPECT_NE(g_pool_first_log.find("SG_POOL: can't init sg mempool sgpool-8\n"), std::string::npos);

	// With the allocator failing, each pool still has its two reserved
	// chunks: which pool serves a count shows in which reserve runs dry.
	host_alloc_fail(0, -1);
	struct scatterlist *a = sg_pool_alloc(9, GFP_ATOMIC), *b = sg_pool_alloc(16, GFP_ATOMIC);
	EXPECT_NE(a, nullptr);
	EXPECT_NE(b, nullptr);
	EXPECT_EQ(sg_pool_alloc(12, GFP_ATOMIC), nullptr);
	struct scatterlist *c = sg_pool_alloc(8, GFP_ATOMIC), *d = sg_pool_alloc(17, GFP_ATOMIC);
	struct scatterlist *e = sg_pool_alloc(65, GFP_ATOMIC), *f = sg_pool_alloc(128, GFP_ATOMIC);
	EXPECT_NE(c, nullptr);
	EXPECT_NE(d, nullptr);
	EXPECT_NE(e, nullptr);
	EXPECT_NE(f, nullptr);
	EXPECT_EQ(sg_pool_alloc(100, GFP_ATOMIC), nullptr);
	host_alloc_fail(-1, 0);
	sg_pool_free(a, 9);
	sg_pool_free(b, 16);
	sg_pool_free(c, 8);
	sg_pool_free(d, 17);
	sg_pool_free(e, 65);
	sg_pool_free(f, 128);
	EXPECT_DEATH(sg_pool_alloc(129, GFP_ATOMIC), "kernel BUG");
	EXPECT_DEATH(sg_pool_alloc(65536 + 8, GFP_ATOMIC), "kernel BUG");

	// Short tables live in the caller's chunk alone.
	struct scatterlist first[4];
	struct sg_table t;
	ASSERT_EQ(sg_alloc_table_chained(&t, 4, first, 4), 0);
	EXPECT_EQ(t.sgl, first);
	EXPECT_EQ(t.orig_nents, 4u);
	EXPECT_TRUE(sg_is_last(&first[3]));
	sg_free_table_chained(&t, 4);

	// Longer ones chain pool chunks behind it (or without one).
	for (auto [n, nfc] : { std::pair{ 300, 4u }, std::pair{ 300, 0u }, std::pair{ 5, 1u }, std::pair{ 128, 0u } }) {
		ASSERT_EQ(sg_alloc_table_chained(&t, n, nfc ? first : nullptr, nfc), 0);
		EXPECT_EQ(sg_nents(t.sgl), n);
		EXPECT_EQ(t.sgl == first, nfc > 1);
		sg_free_table_chained(&t, nfc);
	}
	// Pool exhaustion part-way frees the chunks taken.
	host_alloc_fail(0, -1);
	EXPECT_EQ(sg_alloc_table_chained(&t, 600, first, 4), -ENOMEM);
	host_alloc_fail(-1, 0);
	EXPECT_DEATH((void)sg_alloc_table_chained(&t, 0, nullptr, 0), "kernel BUG");
}

// Page-cache lookups on a mapping of 100000 folios: a lockless
// __filemap_get_folio hit against std::unordered_map::find on the same keys
// in the same random order (target: at most 2 times), and find_get_entries
// over the whole mapping against iterating a std::map (at most 1 time).
// "kernel/peer" is the ratio against the target.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>
#include "host_names.h"
#include <telvo/pagemap.h>
#include <telvo/slab.h>
#include "mm_host.h"

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr unsigned long N = 100000;

double ns_since(bench_clock::time_point t0)
{
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

struct Cache {
	struct inode *inode;
	struct address_space *mapping;
	std::vector<struct folio> folios;
	std::unordered_map<unsigned long, struct folio *> hash;
	std::map<unsigned long, struct folio *> tree;
	std::vector<unsigned long> probe;
};

// Folio records of our own: only the index and the counts are used.
Cache &cache()
{
	static Cache c;
	static bool built;
	if (built)
		return c;
	host_mm_boot();
	if (!radix_tree_node_cachep)
		radix_tree_init();
	c.inode = static_cast<struct inode *>(kzalloc(sizeof(struct inode), GFP_KERNEL));
	c.mapping = &c.inode->i_data;
	xa_init(&c.mapping->i_pages);
	c.mapping->host = c.inode;
	c.folios.resize(N);
	for (unsigned long i = 0; i < N; i++) {
		struct folio *f = &c.folios[i];
		memset(f, 0, sizeof(*f));
		atomic_set(&f->_refcount, 1);
		atomic_set(&f->_mapcount, -1);
		__folio_set_locked(f);
		(void)__filemap_add_folio(c.mapping, f, i, GFP_KERNEL, nullptr);
		__folio_clear_locked(f);
		c.hash[i] = f;
		c.tree[i] = f;
		c.probe.push_back(i);
	}
	std::mt19937_64 rng(63);
	std::shuffle(c.probe.begin(), c.probe.end(), rng);
	built = true;
	return c;
}

void BM_GetFolioHitVsUnorderedMap(benchmark::State &state)
{
	Cache &c = cache();
	double tk = 0, tp = 0;
	unsigned long sum = 0;

	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (unsigned long i : c.probe) {
			auto *f = static_cast<struct folio *>(__filemap_get_folio(c.mapping, i, 0, 0));
			sum += f->index;
			folio_put(f);
		}
		tk += ns_since(t0);
		t0 = bench_clock::now();
		for (unsigned long i : c.probe) {
			struct folio *f = c.hash.find(i)->second;
			sum += f->index;
			benchmark::DoNotOptimize(f);
		}
		tp += ns_since(t0);
	}
	benchmark::DoNotOptimize(sum);
	double ops = (double)N * state.iterations();
	state.counters["kernel_ns/op"] = tk / ops;
	state.counters["peer_ns/op"] = tp / ops;
	state.counters["kernel/peer"] = tk / tp;
}

void BM_FindGetEntriesVsMapWalk(benchmark::State &state)
{
	Cache &c = cache();
	double tk = 0, tp = 0;
	unsigned long sum = 0;
	struct folio_batch fbatch;
	unsigned long indices[FOLIO_BATCH_SIZE];

	for (auto _ : state) {
		auto t0 = bench_clock::now();
		unsigned long start = 0;
		for (;;) {
			folio_batch_init(&fbatch);
			unsigned int n = find_get_entries(c.mapping, start, ULONG_MAX, &fbatch, indices);
			if (!n)
				break;
			for (unsigned int i = 0; i < n; i++) {
				sum += fbatch.folios[i]->index;
				folio_put(fbatch.folios[i]);
			}
			start = indices[n - 1] + 1;
		}
		tk += ns_since(t0);
		t0 = bench_clock::now();
		for (auto &[index, f] : c.tree)
			sum += f->index;
		tp += ns_since(t0);
	}
	benchmark::DoNotOptimize(sum);
	double ops = (double)N * state.iterations();
	state.counters["kernel_ns/op"] = tk / ops;
	state.counters["peer_ns/op"] = tp / ops;
	state.counters["kernel/peer"] = tk / tp;
}

BENCHMARK(BM_GetFolioHitVsUnorderedMap)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FindGetEntriesVsMapWalk)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

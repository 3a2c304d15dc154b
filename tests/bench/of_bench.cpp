// Device-tree phandle lookups on a tree of 4096 nodes: the live tree's
// cached lookup against libfdt's scan of the flat blob, and against the
// live tree's own walk (the cache slot emptied before each lookup).
// Unflattening is timed against libfdt walking the same blob once.
// "peer/kernel" above 1: the kernel's is faster.
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>
#include <vector>
#include "host_names.h"
#include <telvo/of.h>
#include <telvo/of_fdt.h>
#include <telvo/slab.h>
#include <libfdt.h>

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int NODES = 4096;

double nanos_since(bench_clock::time_point t0)
{
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

// 64 buses of 64 devices, every device with a phandle and a few properties.
const std::vector<uint64_t> &blob()
{
	static std::vector<uint64_t> buf = [] {
		std::vector<uint64_t> b(1 << 17);
		void *fdt = b.data();
		fdt_create(fdt, (int)b.size() * 8);
		fdt_finish_reservemap(fdt);
		fdt_begin_node(fdt, "");
		for (int bus = 0; bus < 64; bus++) {
			fdt_begin_node(fdt, ("bus@" + std::to_string(bus)).c_str());
			for (int dev = 0; dev < 64; dev++) {
				fdt_begin_node(fdt, ("dev@" + std::to_string(dev)).c_str());
				fdt_property_string(fdt, "compatible", "bench,device");
				fdt_property_u32(fdt, "reg", (u32)dev);
				fdt_property_u32(fdt, "phandle", (u32)(bus * 64 + dev + 1));
				fdt_end_node(fdt);
			}
			fdt_end_node(fdt);
		}
		fdt_end_node(fdt);
		fdt_finish(fdt);
		return b;
	}();
	return buf;
}

struct Tree {
	void *mem;
	struct device_node *root;
	Tree()
	{
		mem = of_fdt_unflatten_tree((const unsigned long *)blob().data(), nullptr, &root);
		of_root = root;
	}
	~Tree()
	{
		for (struct device_node *np = root; np; np = __of_find_all_nodes(np))
			__of_phandle_cache_inv_entry(np->phandle);
		of_root = nullptr;
		kfree(mem);
	}
};

void report(benchmark::State &state, double tk, double tp, double ops_k, double ops_p)
{
	state.counters["kernel_ns/op"] = tk / ops_k;
	state.counters["peer_ns/op"] = tp / ops_p;
	state.counters["peer/kernel"] = (tp / ops_p) / (tk / ops_k);
}

// A handful of phandles looked up again and again: the cache answers.
void BM_PhandleCachedVsLibfdtScan(benchmark::State &state)
{
	Tree tree;
	const void *fdt = blob().data();
	double tk = 0, tp = 0, ops_k = 0, ops_p = 0;
	long sink = 0;
	// The slots are filled once, outside the timing.
	for (int i = 0; i < 32; i++)
		sink += (long)of_find_node_by_phandle((phandle)(NODES - i));
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int i = 0; i < 10000; i++)
			sink += (long)of_find_node_by_phandle((phandle)(NODES - (i & 31)));
		tk += nanos_since(t0);
		ops_k += 10000;
		t0 = bench_clock::now();
		for (int i = 0; i < 10; i++)
			sink += fdt_node_offset_by_phandle(fdt, (u32)(NODES - (i & 31)));
		tp += nanos_since(t0);
		ops_p += 10;
	}
	benchmark::DoNotOptimize(sink);
	report(state, tk, tp, ops_k, ops_p);
}
BENCHMARK(BM_PhandleCachedVsLibfdtScan)->Unit(benchmark::kMillisecond);

// The same lookups with the slot emptied first: every one walks the tree.
void BM_PhandleCachedVsWalk(benchmark::State &state)
{
	Tree tree;
	double tk = 0, tp = 0, ops = 0;
	long sink = 0;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int i = 0; i < 200; i++)
			sink += (long)of_find_node_by_phandle((phandle)(NODES - (i & 31)));
		tk += nanos_since(t0);
		t0 = bench_clock::now();
		for (int i = 0; i < 200; i++) {
			__of_phandle_cache_inv_entry((phandle)(NODES - (i & 31)));
			sink += (long)of_find_node_by_phandle((phandle)(NODES - (i & 31)));
		}
		tp += nanos_since(t0);
		ops += 200;
	}
	benchmark::DoNotOptimize(sink);
	report(state, tk, tp, ops, ops);
}
BENCHMARK(BM_PhandleCachedVsWalk)->Unit(benchmark::kMillisecond);

// Two passes over the blob and one allocation, against one libfdt walk.
void BM_UnflattenVsLibfdtWalk(benchmark::State &state)
{
	const void *fdt = blob().data();
	double tk = 0, tp = 0, ops = 0;
	long sink = 0;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		struct device_node *root;
		void *mem = of_fdt_unflatten_tree((const unsigned long *)fdt, nullptr, &root);
		tk += nanos_since(t0);
		kfree(mem);
		t0 = bench_clock::now();
		int depth = 0;
		for (int off = 0; off >= 0; off = fdt_next_node(fdt, off, &depth)) {
			int prop;
			fdt_for_each_property_offset(prop, fdt, off) {
				int len;
				sink += (long)fdt_getprop_by_offset(fdt, prop, nullptr, &len);
			}
		}
		tp += nanos_since(t0);
		ops += 1;
	}
	benchmark::DoNotOptimize(sink);
	report(state, tk, tp, ops, ops);
}
BENCHMARK(BM_UnflattenVsLibfdtWalk)->Unit(benchmark::kMillisecond);

} // namespace

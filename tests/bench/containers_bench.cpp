// The intrusive red-black tree against std::set, resizable-hash-table
// lookups against std::unordered_map::find, and sort against std::sort,
// each at a million elements. "peer/kernel" above 1: the kernel's is faster.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>
#include "host_names.h"
#include <telvo/rbtree.h>
#include <telvo/rhashtable.h>
#include <telvo/sort.h>
#include <telvo/workqueue.h>
#include <telvo/rcupdate.h>

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int N = 1000000;

const std::vector<int> &keys()
{
	static std::vector<int> v = [] {
		std::mt19937 rng(1104);
		std::vector<int> k(N);
		for (int i = 0; i < N; i++)
			k[i] = (int)rng();
		return k;
	}();
	return v;
}

void report(benchmark::State &state, double tk, double tp, double ops)
{
	state.counters["kernel_ns/op"] = tk / ops;
	state.counters["peer_ns/op"] = tp / ops;
	state.counters["peer/kernel"] = tp / tk;
}

double seconds_since(bench_clock::time_point t0)
{
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

struct knode {
	struct rb_node rb;
	int key;
};

// Insert all, look each up, erase all: the tree allocates nothing, the set
// one node per insert.
void BM_RbtreeVsStdSet(benchmark::State &state)
{
	const std::vector<int> &k = keys();
	std::vector<knode> nodes(N);
	double tk = 0, tp = 0;
	long found = 0;

	for (auto _ : state) {
		auto t0 = bench_clock::now();
		struct rb_root root = RB_ROOT;
		for (int i = 0; i < N; i++) {
			struct rb_node **link = &root.rb_node, *parent = nullptr;
			int key = k[i];
			nodes[i].key = key;
			while (*link) {
				parent = *link;
				link = key < rb_entry(parent, knode, rb)->key ? &parent->rb_left : &parent->rb_right;
			}
			rb_link_node(&nodes[i].rb, parent, link);
			rb_insert_color(&nodes[i].rb, &root);
		}
		for (int i = 0; i < N; i++) {
			struct rb_node *n = root.rb_node;
			int key = k[i];
			while (n) {
				int nk = rb_entry(n, knode, rb)->key;
				if (key < nk)
					n = n->rb_left;
				else if (key > nk)
					n = n->rb_right;
				else
					break;
			}
			found += n != nullptr;
		}
		for (int i = 0; i < N; i++)
			rb_erase(&nodes[i].rb, &root);
		tk += seconds_since(t0);

		t0 = bench_clock::now();
		std::multiset<int> s;
		std::vector<std::multiset<int>::iterator> its(N);
		for (int i = 0; i < N; i++)
			its[i] = s.insert(k[i]);
		for (int i = 0; i < N; i++)
			found += s.find(k[i]) != s.end();
		for (int i = 0; i < N; i++)
			s.erase(its[i]);
		tp += seconds_since(t0);
	}
	benchmark::DoNotOptimize(found);
	report(state, tk, tp, 3.0 * N * state.iterations());
}
BENCHMARK(BM_RbtreeVsStdSet)->Unit(benchmark::kMillisecond)->Iterations(3);

struct hobj {
	u32 key;
	u32 value;
	struct rhash_head node;
};

const struct rhashtable_params hparams = {
	0, sizeof(u32), offsetof(hobj, key), offsetof(hobj, node), 0, 0, false, nullptr, nullptr, nullptr,
};

void BM_RhashtableLookupVsUnorderedMap(benchmark::State &state)
{
	static std::vector<hobj> objs(N);
	static struct rhashtable ht;
	static std::unordered_map<u32, hobj *> map;
	static bool built = false;
	if (!built) {
		(void)rhashtable_init(&ht, &hparams);
		for (int i = 0; i < N; i++) {
			objs[i].key = (u32)i * 2654435761u;
			objs[i].value = i;
			(void)rhashtable_insert_fast(&ht, &objs[i].node, hparams);
			map[objs[i].key] = &objs[i];
			if (i % 4096 == 0)
				flush_workqueue(system_wq);
		}
		flush_workqueue(system_wq);
		built = true;
	}
	std::vector<u32> probe(N);
	std::mt19937 rng(1121);
	for (auto &p : probe)
		p = objs[rng() % N].key;

	double tk = 0, tp = 0;
	u64 sum = 0;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (int i = 0; i < N; i++)
			sum += ((hobj *)rhashtable_lookup_fast(&ht, &probe[i], hparams))->value;
		tk += seconds_since(t0);
		t0 = bench_clock::now();
		for (int i = 0; i < N; i++)
			sum += map.find(probe[i])->second->value;
		tp += seconds_since(t0);
	}
	benchmark::DoNotOptimize(sum);
	report(state, tk, tp, (double)N * state.iterations());
}
BENCHMARK(BM_RhashtableLookupVsUnorderedMap)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same lookups inside one enclosing read-side section, as a hot path
// that already holds it would make them: the nested lock costs nothing.
void BM_RhashtableLookupInReadSectionVsUnorderedMap(benchmark::State &state)
{
	Guard<RcuRead> rcu;
	BM_RhashtableLookupVsUnorderedMap(state);
}
BENCHMARK(BM_RhashtableLookupInReadSectionVsUnorderedMap)->Unit(benchmark::kMillisecond)->Iterations(5);

int cmp_int(const void *a, const void *b)
{
	int x = *(const int *)a, y = *(const int *)b;
	return x < y ? -1 : x > y;
}

void BM_SortVsStdSort(benchmark::State &state)
{
	const std::vector<int> &k = keys();
	double tk = 0, tp = 0;
	for (auto _ : state) {
		std::vector<int> a = k, b = k;
		auto t0 = bench_clock::now();
		sort(a.data(), a.size(), sizeof(int), cmp_int, nullptr);
		tk += seconds_since(t0);
		t0 = bench_clock::now();
		std::sort(b.begin(), b.end());
		tp += seconds_since(t0);
		if (a != b)
			state.SkipWithError("sort disagrees with std::sort");
	}
	report(state, tk, tp, (double)N * state.iterations());
}
BENCHMARK(BM_SortVsStdSort)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// Dentry lookups on 1,000,000 hashed names against std::unordered_map with
// the same precomputed hashes. Hits: __d_lookup_rcu against find ("peer/
// kernel" at least 1 is the aim). Misses: d_alloc_parallel + d_add against
// emplace (within 3x).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>
#include "host_names.h"
#include <telvo/fs.h>
#include <telvo/dcache.h>
#include <telvo/fs_context.h>
#include <telvo/user_namespace.h>
#include <telvo/radix-tree.h>
#include <telvo/stat.h>
#include <telvo/wait.h>
#include <telvo/err.h>
#include "fs/internal.h"

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int N = 1000000;

// The map hashes with the hash the dentry cache uses.
struct PrecomputedHash {
	size_t operator()(const std::pair<u32, std::string> &k) const { return k.first; }
};
using Map = std::unordered_map<std::pair<u32, std::string>, void *, PrecomputedHash>;

struct Tree {
	struct super_block *sb = nullptr;
	struct dentry *root = nullptr;
	std::vector<std::string> names;
	std::vector<struct qstr> qs;
	Map map;
};

struct file_system_type bench_type = { .name = "dbenchfs", .kill_sb = kill_anon_super };

std::string random_name(std::mt19937 &rng)
{
	std::string s(8 + rng() % 13, 'a');
	for (char &c : s)
		c = 'a' + rng() % 26;
	return s;
}

Tree &tree()
{
	static Tree t;
	if (t.sb)
		return t;
	if (!radix_tree_node_cachep)
		radix_tree_init();
	if (!inode_hashtable) {
		i_hash_shift = 17;
		i_hash_mask = (1u << 17) - 1;
		inode_hashtable = (struct hlist_head *)calloc(1u << 17, sizeof(struct hlist_head));
		inode_init();
	}
	d_hash_shift = 32 - 20;
	dentry_hashtable = (struct hlist_bl_head *)calloc(1u << 20, sizeof(struct hlist_bl_head));
	dcache_init();
	(void)register_filesystem(&bench_type);
	struct fs_context fc = {};
	fc.fs_type = &bench_type;
	fc.user_ns = &init_user_ns;
	t.sb = sget_fc(&fc, nullptr, set_anon_super_fc);
	struct inode *dir = new_inode(t.sb);
	dir->i_mode = S_IFDIR | 0755;
	t.root = d_make_root(dir);
	t.sb->s_root = t.root;
	t.sb->s_flags |= SBF_ACTIVE | SBF_BORN;
	up_write(&t.sb->s_umount);

	std::mt19937 rng(57);
	t.names.reserve(2 * N);
	for (int i = 0; i < 2 * N; i++)
		t.names.push_back(random_name(rng));
	for (auto &s : t.names) {
		struct qstr q;
		q.name = (const unsigned char *)s.c_str();
		q.hash_len = hashlen_create(full_name_hash(t.root, s.data(), s.size()), s.size());
		t.qs.push_back(q);
	}
	// The first half is cached; the second half is for misses.
	for (int i = 0; i < N; i++) {
		if (t.map.count({ t.qs[i].hash, t.names[i] }))
			continue;
		struct dentry *d = d_alloc(t.root, &t.qs[i]);
		d_add(d, nullptr);
		t.map.emplace(std::make_pair(t.qs[i].hash, t.names[i]), d);
	}
	return t;
}

void BM_DentryHitVsUnorderedMap(benchmark::State &state)
{
	Tree &t = tree();
	double tk = 0, tp = 0;
	unsigned long sum = 0;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		rcu_read_lock();
		for (int i = 0; i < N; i++) {
			unsigned seq;
			sum += (unsigned long)__d_lookup_rcu(t.root, &t.qs[i], &seq);
		}
		rcu_read_unlock();
		auto t1 = bench_clock::now();
		for (int i = 0; i < N; i++)
			sum += (unsigned long)t.map.find({ t.qs[i].hash, t.names[i] })->second;
		auto t2 = bench_clock::now();
		tk += std::chrono::duration<double, std::nano>(t1 - t0).count();
		tp += std::chrono::duration<double, std::nano>(t2 - t1).count();
	}
	benchmark::DoNotOptimize(sum);
	double ops = (double)N * state.iterations();
	state.counters["kernel_ns/op"] = tk / ops;
	state.counters["peer_ns/op"] = tp / ops;
	state.counters["peer/kernel"] = tp / tk;
}

void BM_DentryMissVsEmplace(benchmark::State &state)
{
	Tree &t = tree();
	constexpr int M = 100000;
	double tk = 0, tp = 0;
	int round = 0;
	for (auto _ : state) {
		int base = N + (round++ % 10) * M;
		DECLARE_WAIT_QUEUE_HEAD(wq);
		std::vector<struct dentry *> made;
		made.reserve(M);
		auto t0 = bench_clock::now();
		for (int i = base; i < base + M; i++) {
			struct dentry *d = d_alloc_parallel(t.root, &t.qs[i], &wq);
			if (d_in_lookup(d))
				d_add(d, nullptr);
			made.push_back(d);
		}
		auto t1 = bench_clock::now();
		Map peer;
		auto t2 = bench_clock::now();
		for (int i = base; i < base + M; i++)
			peer.emplace(std::make_pair(t.qs[i].hash, t.names[i]), nullptr);
		auto t3 = bench_clock::now();
		tk += std::chrono::duration<double, std::nano>(t1 - t0).count();
		tp += std::chrono::duration<double, std::nano>(t3 - t2).count();
		state.PauseTiming();
		for (struct dentry *d : made) {
			d_drop(d);
			dput(d);
		}
		state.ResumeTiming();
	}
	double ops = (double)M * state.iterations();
	state.counters["kernel_ns/op"] = tk / ops;
	state.counters["peer_ns/op"] = tp / ops;
	state.counters["kernel/peer"] = tk / tp;
}

BENCHMARK(BM_DentryHitVsUnorderedMap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DentryMissVsEmplace)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

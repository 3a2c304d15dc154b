// ilookup hits on 100,000 hashed inodes against std::unordered_map::find of
// the same numbers, probed in the same random order. "peer/kernel" above 1:
// the inode hash is faster; the aim is at least 1/1.5 (it takes the hash
// lock on every lookup).
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <unordered_map>
#include <vector>
#include "host_names.h"
#include <telvo/fs.h>
#include <telvo/fs_context.h>
#include <telvo/user_namespace.h>
#include <telvo/radix-tree.h>
#include <telvo/err.h>
#include "fs/internal.h"

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int N = 100000;

struct Set {
	struct super_block *sb;
	std::unordered_map<unsigned long, struct inode *> map;
	std::vector<unsigned long> probe;
};

struct file_system_type bench_type = { .name = "benchfs", .kill_sb = kill_anon_super };

Set &inodes()
{
	static Set s;
	if (s.sb)
		return s;
	if (!radix_tree_node_cachep)
		radix_tree_init();
	// The dentry benchmark may have made them already.
	if (!inode_hashtable) {
		i_hash_shift = 17;
		i_hash_mask = (1u << 17) - 1;
		inode_hashtable = (struct hlist_head *)calloc(1u << 17, sizeof(struct hlist_head));
		inode_init();
	}
	(void)register_filesystem(&bench_type);
	struct fs_context fc = {};
	fc.fs_type = &bench_type;
	fc.user_ns = &init_user_ns;
	s.sb = sget_fc(&fc, nullptr, set_anon_super_fc);
	s.sb->s_flags |= SBF_ACTIVE | SBF_BORN;
	up_write(&s.sb->s_umount);

	std::mt19937 rng(56);
	for (int i = 0; i < N; i++) {
		unsigned long ino = rng();
		struct inode *inode = iget_locked(s.sb, ino);
		if (!(inode->i_state & I_NEW))
			continue;
		unlock_new_inode(inode);
		s.map[ino] = inode;
		s.probe.push_back(ino);
	}
	std::shuffle(s.probe.begin(), s.probe.end(), rng);
	return s;
}

void BM_IlookupVsUnorderedMap(benchmark::State &state)
{
	Set &s = inodes();
	double tk = 0, tp = 0;
	unsigned long sum = 0;
	for (auto _ : state) {
		auto t0 = bench_clock::now();
		for (unsigned long ino : s.probe)
			sum += (unsigned long)ilookup(s.sb, ino);
		auto t1 = bench_clock::now();
		for (unsigned long ino : s.probe)
			sum += (unsigned long)s.map.find(ino)->second;
		auto t2 = bench_clock::now();
		tk += std::chrono::duration<double, std::nano>(t1 - t0).count();
		tp += std::chrono::duration<double, std::nano>(t2 - t1).count();
	}
	// Each hit took a reference; the cached inodes live until the end.
	benchmark::DoNotOptimize(sum);
	double ops = (double)s.probe.size() * state.iterations();
	state.counters["kernel_ns/op"] = tk / ops;
	state.counters["peer_ns/op"] = tp / ops;
	state.counters["peer/kernel"] = tp / tk;
}

BENCHMARK(BM_IlookupVsUnorderedMap)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

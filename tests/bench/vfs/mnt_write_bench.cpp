// mnt_want_write/mnt_drop_write pairs from four threads on one mount,
// against the same pairs on one shared std::atomic<int>. "kernel/peer"
// above 1: the per-CPU writer counts are faster; the aim is 3.
#include <benchmark/benchmark.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include "host_names.h"
#include "host_support.h"
#include <telvo/fs.h>
#include <telvo/fs_context.h>
#include <telvo/slab.h>
#include <telvo/user_namespace.h>
#include <telvo/radix-tree.h>
#include <telvo/err.h>
#include "fs/mount.h"

namespace {

using bench_clock = std::chrono::steady_clock;
constexpr int THREADS = 4;
constexpr int PAIRS = 1000000;

struct file_system_type bench_type = { .name = "mntbenchfs", .kill_sb = kill_anon_super };

struct mount *bench_mount()
{
	static struct mount *m;
	if (m)
		return m;
	if (!radix_tree_node_cachep)
		radix_tree_init();
	if (!mnt_cache)
		mnt_cache = kmem_cache_create("mnt_cache", sizeof(struct mount), 0, SLAB_HWCACHE_ALIGN, nullptr);
	(void)register_filesystem(&bench_type);
	struct fs_context fc = {};
	fc.fs_type = &bench_type;
	fc.user_ns = &init_user_ns;
	struct super_block *sb = sget_fc(&fc, nullptr, set_anon_super_fc);
	sb->s_flags |= SBF_ACTIVE | SBF_BORN;
	up_write(&sb->s_umount);
	// Only the writer counts and the superblock are used.
	m = alloc_vfsmnt("bench");
	m->mnt.mnt_sb = sb;
	return m;
}

template <typename F> double run_threads(F body)
{
	std::vector<std::thread> ts;
	auto t0 = bench_clock::now();
	for (int i = 0; i < THREADS; i++)
		ts.emplace_back([&body, i] {
			host_set_cpu(i);
			body();
			host_set_cpu(-1);
		});
	for (auto &t : ts)
		t.join();
	return std::chrono::duration<double, std::nano>(bench_clock::now() - t0).count();
}

void BM_MntWantWriteVsSharedAtomic(benchmark::State &state)
{
	struct mount *m = bench_mount();
	std::atomic<int> shared{ 0 };
	double tk = 0, tp = 0;
	for (auto _ : state) {
		tk += run_threads([m] {
			for (int k = 0; k < PAIRS; k++) {
				if (!mnt_want_write(&m->mnt))
					mnt_drop_write(&m->mnt);
			}
		});
		tp += run_threads([&shared] {
			for (int k = 0; k < PAIRS; k++) {
				shared.fetch_add(1);
				shared.fetch_sub(1);
			}
		});
	}
	double ops = (double)THREADS * PAIRS * state.iterations();
	state.counters["kernel_ns/pair"] = tk / ops;
	state.counters["peer_ns/pair"] = tp / ops;
	state.counters["peer/kernel"] = tp / tk;
}

BENCHMARK(BM_MntWantWriteVsSharedAtomic)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

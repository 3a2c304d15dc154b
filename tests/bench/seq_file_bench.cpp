// 10,000 records formatted through a sequential file and read out in one
// read, against the C library's snprintf of the same text into one buffer.
#include <cstdio>
#include <vector>
#include "text_compare.h"

static int (*const host_snprintf)(char *, size_t, const char *, ...) = snprintf;

#include "host_names.h"
#include <telvo/seq_file.h>
#include <telvo/fs.h>
#include <telvo/uio.h>

namespace {
constexpr int nr_records = 10000;
constexpr size_t out_size = 1 << 20;
std::vector<char> kout(out_size), hout(out_size);

void *rec_start(struct seq_file *m, loff_t *pos) { return *pos < nr_records ? (void *)(uintptr_t)(*pos + 1) : nullptr; }
void *rec_next(struct seq_file *m, void *v, loff_t *pos)
{
	++*pos;
	return rec_start(m, pos);
}
void rec_stop(struct seq_file *m, void *v) {}
int rec_show(struct seq_file *m, void *v)
{
	unsigned long i = (uintptr_t)v - 1;
	seq_printf(m, "%lu\tnode%lu\t%08lx %s\n", i, i % 64, i * 2654435761ul, "nodev");
	return 0;
}
constexpr struct seq_operations rec_ops = { rec_start, rec_stop, rec_next, rec_show };

void BM_seq_file_records(benchmark::State &state)
{
	seq_file_init();
	struct file f = {};
	if (seq_open(&f, &rec_ops)) {
		state.SkipWithError("seq_open");
		return;
	}
	compare_with_peer(
		state,
		[&] {
			// Each read hands out what one buffer fill formats.
			loff_t pos = 0;
			ssize_t n;
			do {
				struct kiocb k;
				init_sync_kiocb(&k, &f);
				k.ki_pos = pos;
				struct kvec kv = { kout.data() + pos, out_size - (size_t)pos };
				struct iov_iter it;
				iov_iter_kvec(&it, ITER_DEST, &kv, 1, kv.iov_len);
				n = seq_read_iter(&k, &it);
				pos = k.ki_pos;
			} while (n > 0);
			benchmark::DoNotOptimize(pos);
			benchmark::ClobberMemory();
		},
		[&] {
			size_t at = 0;
			for (unsigned long i = 0; i < nr_records; i++)
				at += (size_t)host_snprintf(hout.data() + at, out_size - at, "%lu\tnode%lu\t%08lx %s\n", i,
							    i % 64, i * 2654435761ul, "nodev");
			benchmark::DoNotOptimize(at);
			benchmark::ClobberMemory();
		});
	seq_release(nullptr, &f);
}
} // namespace

BENCHMARK(BM_seq_file_records)->Iterations(20);

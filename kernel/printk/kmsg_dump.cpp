/*
 * Kernel message dumpers, called at panic, oops and shutdown in
 * registration order; each reads the log through its own iterator.
 */
#include "internal.h"
#include <telvo/kmsg_dump.h>
#include <telvo/spinlock.h>
#include <telvo/errno.h>
#include <telvo/rcupdate.h>

extern "C" {
bool always_kmsg_dump;
}

static DEFINE_SPINLOCK(dump_list_lock);
static LIST_HEAD(dump_list);

extern "C" int kmsg_dump_register(struct kmsg_dumper *dumper)
{
	if (!dumper->dump)
		return -EINVAL;

	Guard<spinlock_t, IrqSave> guard(&dump_list_lock);
	if (dumper->registered)
		return -EBUSY;
	dumper->registered = true;
	list_add_tail_rcu(&dumper->list, &dump_list);
	return 0;
}

extern "C" int kmsg_dump_unregister(struct kmsg_dumper *dumper)
{
	Guard<spinlock_t, IrqSave> guard(&dump_list_lock);

	if (!dumper->registered)
		return -EINVAL;
	dumper->registered = false;
	list_del_rcu(&dumper->list);
	guard.unlock();
	// No kmsg_dump still calls the dumper after this.
	synchronize_rcu();
	return 0;
}

extern "C" const char *kmsg_dump_reason_str(enum kmsg_dump_reason reason)
{
	switch (reason) {
	case KMSG_DUMP_PANIC:
		return "Panic";
	case KMSG_DUMP_OOPS:
		return "Oops";
	case KMSG_DUMP_EMERG:
		return "Emergency";
	case KMSG_DUMP_SHUTDOWN:
		return "Shutdown";
	default:
		return "Unknown";
	}
}

// Takes no lock, so that dumpers may run on a crashing CPU.
extern "C" void kmsg_dump(enum kmsg_dump_reason reason)
{
	rcu_read_lock();
	for (struct list_head *p = READ_ONCE(dump_list.next); p != &dump_list; p = READ_ONCE(p->next)) {
		struct kmsg_dumper *dumper = container_of(p, struct kmsg_dumper, list);
		enum kmsg_dump_reason max_reason = dumper->max_reason;

		// Dumpers without a limit get panics and oopses only.
		if (max_reason == KMSG_DUMP_UNDEF)
			max_reason = always_kmsg_dump ? KMSG_DUMP_MAX : KMSG_DUMP_OOPS;
		if (reason > max_reason)
			continue;
		dumper->dump(dumper, reason);
	}
	rcu_read_unlock();
}

extern "C" bool kmsg_dump_get_line(struct kmsg_dump_iter *iter, bool syslog, char *line, size_t size, size_t *len)
{
	u64 min_seq = latched_seq_read_nolock(&clear_seq);
	struct printk_info info;
	unsigned int line_count;
	struct printk_record r;
	size_t l = 0;
	bool ret = false;

	if (iter->cur_seq < min_seq)
		iter->cur_seq = min_seq;

	prb_rec_init_rd(&r, &info, line, (unsigned int)size);
	if (line) {
		if (!prb_read_valid(prb, iter->cur_seq, &r))
			goto out;
		l = record_print_text(&r, syslog, printk_time);
	} else {
		// Only the size is wanted.
		if (!prb_read_valid_info(prb, iter->cur_seq, &info, &line_count))
			goto out;
		l = get_record_print_text_size(&info, line_count, syslog, printk_time);
	}
	iter->cur_seq = r.info->seq + 1;
	ret = true;
out:
	if (len)
		*len = l;
	return ret;
}

// Successive calls return ever older blocks of the log, newest first.
extern "C" bool kmsg_dump_get_buffer(struct kmsg_dump_iter *iter, bool syslog, char *buf, size_t size,
				     size_t *len_out)
{
	u64 min_seq = latched_seq_read_nolock(&clear_seq);
	struct printk_info info;
	struct printk_record r;
	u64 seq, next_seq;
	size_t len = 0;
	bool ret = false;
	bool time = printk_time;

	if (!buf || !size)
		goto out;

	if (iter->cur_seq < min_seq)
		iter->cur_seq = min_seq;
	if (prb_read_valid_info(prb, iter->cur_seq, &info, nullptr)) {
		if (info.seq != iter->cur_seq)
			iter->cur_seq = info.seq; // records were lost
	}
	if (iter->cur_seq >= iter->next_seq)
		goto out;

	seq = find_first_fitting_seq(iter->cur_seq, iter->next_seq, size - 1, syslog, time);
	next_seq = seq;

	prb_rec_init_rd(&r, &info, buf, (unsigned int)size);
	prb_for_each_record(seq, prb, seq, &r) {
		if (r.info->seq >= iter->next_seq)
			break;
		len += record_print_text(&r, syslog, time);
		// The next record goes after this one.
		prb_rec_init_rd(&r, &info, buf + len, (unsigned int)(size - len));
	}
	iter->next_seq = next_seq;
	ret = true;
out:
	if (len_out)
		*len_out = len;
	return ret;
}

extern "C" void kmsg_dump_rewind(struct kmsg_dump_iter *iter)
{
	iter->cur_seq = latched_seq_read_nolock(&clear_seq);
	iter->next_seq = prb_next_seq(prb);
}

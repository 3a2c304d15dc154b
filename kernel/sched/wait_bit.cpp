/*
 * Bit and variable waits on 256 shared wait-queue heads: the waiter hashes
 * the word's address (and bit) to a head and queues a keyed entry; the
 * waker hashes the same way and wakes only the entries whose key matches.
 */
#include <telvo/wait_bit.h>
#include <telvo/sched.h>
#include <telvo/jiffies.h>
#include <telvo/errno.h>
#include <telvo/init.h>
#include "wait_internal.h"

#define WAIT_TABLE_BITS __WAIT_BIT_TABLE_BITS
#define WAIT_TABLE_SIZE (1 << WAIT_TABLE_BITS)
#define GOLDEN_RATIO_32 0x61C88647U

static constinit struct wait_queue_head bit_wait_table[WAIT_TABLE_SIZE] = {};

static unsigned int hash_32(u32 val) { return (val * GOLDEN_RATIO_32) >> (32 - WAIT_TABLE_BITS); }

extern "C" struct wait_queue_head *bit_waitqueue(void *word, int bit)
{
	// 32 bits in a word: log2 is 5.
	u32 val = ((u32)(uintptr_t)word << 5) | (u32)bit;

	return &bit_wait_table[hash_32(val)];
}

extern "C" struct wait_queue_head *__var_waitqueue(void *p) { return &bit_wait_table[hash_32((u32)(uintptr_t)p)]; }

extern "C" int wake_bit_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *arg)
{
	struct wait_bit_key *key = (struct wait_bit_key *)arg;
	struct wait_bit_queue_entry *wait_bit = container_of(wq_entry, struct wait_bit_queue_entry, wq_entry);

	if (wait_bit->key.flags != key->flags || wait_bit->key.bit_nr != key->bit_nr ||
	    test_bit_acquire(key->bit_nr, (unsigned long *)key->flags))
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

extern "C" int var_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *arg)
{
	struct wait_bit_key *key = (struct wait_bit_key *)arg;
	struct wait_bit_queue_entry *wbq_entry = container_of(wq_entry, struct wait_bit_queue_entry, wq_entry);

	if (wbq_entry->key.flags != key->flags || wbq_entry->key.bit_nr != key->bit_nr)
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

extern "C" void init_wait_var_entry(struct wait_bit_queue_entry *wbq_entry, void *var, int flags)
{
	*wbq_entry = {};
	wbq_entry->key.flags = var;
	wbq_entry->key.bit_nr = -1;
	wbq_entry->wq_entry.flags = (unsigned int)flags;
	wbq_entry->wq_entry.private_ = current;
	wbq_entry->wq_entry.func = var_wake_function;
	INIT_LIST_HEAD(&wbq_entry->wq_entry.entry);
}

static void init_wait_bit_entry(struct wait_bit_queue_entry *wbq_entry, void *word, int bit)
{
	*wbq_entry = {};
	wbq_entry->key.flags = word;
	wbq_entry->key.bit_nr = bit;
	wbq_entry->wq_entry.private_ = current;
	wbq_entry->wq_entry.func = wake_bit_function;
	INIT_LIST_HEAD(&wbq_entry->wq_entry.entry);
}

static bool key_bit_set(const struct wait_bit_key *key)
{
	return test_bit_acquire(key->bit_nr, (unsigned long *)key->flags);
}

extern "C" int __wait_on_bit(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
			     wait_bit_action_f *action, unsigned int mode)
{
	int ret = 0;

	do {
		prepare_to_wait(wq_head, &wbq_entry->wq_entry, (int)mode);
		if (key_bit_set(&wbq_entry->key))
			ret = (*action)(&wbq_entry->key, (int)mode);
	} while (key_bit_set(&wbq_entry->key) && !ret);
	finish_wait(wq_head, &wbq_entry->wq_entry);
	return ret;
}

extern "C" int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned int mode)
{
	struct wait_queue_head *wq_head = bit_waitqueue(word, bit);
	struct wait_bit_queue_entry wq_entry;

	init_wait_bit_entry(&wq_entry, word, bit);
	return __wait_on_bit(wq_head, &wq_entry, action, mode);
}

extern "C" int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action, unsigned int mode,
					       unsigned long timeout)
{
	struct wait_queue_head *wq_head = bit_waitqueue(word, bit);
	struct wait_bit_queue_entry wq_entry;

	init_wait_bit_entry(&wq_entry, word, bit);
	wq_entry.key.timeout = jiffies + timeout;
	return __wait_on_bit(wq_head, &wq_entry, action, mode);
}

extern "C" int __wait_on_bit_lock(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
				  wait_bit_action_f *action, unsigned int mode)
{
	unsigned long *word = (unsigned long *)wbq_entry->key.flags;
	int bit = wbq_entry->key.bit_nr;

	for (;;) {
		(void)prepare_to_wait_exclusive(wq_head, &wbq_entry->wq_entry, (int)mode);
		if (key_bit_set(&wbq_entry->key)) {
			int ret = (*action)(&wbq_entry->key, (int)mode);

			if (ret) {
				finish_wait(wq_head, &wbq_entry->wq_entry);
				// Freed just now: ours after all.
				if (!test_and_set_bit(bit, word))
					return 0;
				return ret;
			}
		}
		if (!test_and_set_bit(bit, word))
			break;
	}
	finish_wait(wq_head, &wbq_entry->wq_entry);
	return 0;
}

extern "C" int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action, unsigned int mode)
{
	struct wait_queue_head *wq_head = bit_waitqueue(word, bit);
	struct wait_bit_queue_entry wq_entry;

	init_wait_bit_entry(&wq_entry, word, bit);
	wq_entry.wq_entry.flags = WQ_ENTRY_EXCLUSIVE;
	return __wait_on_bit_lock(wq_head, &wq_entry, action, mode);
}

extern "C" void __wake_up_bit(struct wait_queue_head *wq_head, void *word, int bit)
{
	struct wait_bit_key key = __WAIT_BIT_KEY_INITIALIZER(word, bit);

	// Unlocked test: the waker's full barrier orders it after the change.
	if (waitqueue_active(wq_head))
		(void)__wake_up(wq_head, TASK_NORMAL, 1, &key);
}

extern "C" void wake_up_bit(void *word, int bit) { __wake_up_bit(bit_waitqueue(word, bit), word, bit); }

extern "C" void wake_up_var(void *var) { __wake_up_bit(__var_waitqueue(var), var, -1); }

static int bit_wait_signal(int mode)
{
	return wait_signal_pending((unsigned int)mode, current) ? -EINTR : 0;
}

extern "C" int bit_wait(struct wait_bit_key *word, int mode)
{
	(void)word;
	schedule();
	return bit_wait_signal(mode);
}

extern "C" int bit_wait_io(struct wait_bit_key *word, int mode)
{
	(void)word;
	io_schedule();
	return bit_wait_signal(mode);
}

extern "C" int bit_wait_timeout(struct wait_bit_key *word, int mode)
{
	unsigned long now = jiffies;

	if (time_after_eq(now, word->timeout))
		return -EAGAIN;
	(void)schedule_timeout((long)(word->timeout - now));
	return bit_wait_signal(mode);
}

extern "C" int bit_wait_io_timeout(struct wait_bit_key *word, int mode)
{
	unsigned long now = jiffies;

	if (time_after_eq(now, word->timeout))
		return -EAGAIN;
	(void)io_schedule_timeout((long)(word->timeout - now));
	return bit_wait_signal(mode);
}

extern "C" void __init wait_bit_init(void)
{
	for (int i = 0; i < WAIT_TABLE_SIZE; i++)
		init_waitqueue_head(bit_wait_table + i);
}

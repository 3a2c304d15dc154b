#pragma once
/*
 * Waiting for a bit of a word to clear (or taking it as a sleeping lock) and
 * for a variable to change, on 256 wait-queue heads shared by the whole
 * system and chosen by hashing the address.
 */
#include <telvo/wait.h>
#include <telvo/bitops.h>

struct wait_bit_key {
	void *flags;
	int bit_nr;
	unsigned long timeout;
};

struct wait_bit_queue_entry {
	struct wait_bit_key key;
	struct wait_queue_entry wq_entry;
};

typedef int wait_bit_action_f(struct wait_bit_key *key, int mode);

#define __WAIT_BIT_KEY_INITIALIZER(word, bit) { .flags = (word), .bit_nr = (bit), .timeout = 0 }
#define __WAIT_BIT_TABLE_BITS 8

extern "C" {
void wait_bit_init(void);
struct wait_queue_head *bit_waitqueue(void *word, int bit);
struct wait_queue_head *__var_waitqueue(void *p);
int wake_bit_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key);
int var_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key);
void init_wait_var_entry(struct wait_bit_queue_entry *wbq_entry, void *var, int flags);
int __wait_on_bit(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry, wait_bit_action_f *action,
		  unsigned int mode);
int __wait_on_bit_lock(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
		       wait_bit_action_f *action, unsigned int mode);
int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned int mode);
int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action, unsigned int mode,
				    unsigned long timeout);
int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action, unsigned int mode);
void __wake_up_bit(struct wait_queue_head *wq_head, void *word, int bit);
void wake_up_bit(void *word, int bit);
void wake_up_var(void *var);
int bit_wait(struct wait_bit_key *key, int mode);
int bit_wait_io(struct wait_bit_key *key, int mode);
int bit_wait_timeout(struct wait_bit_key *key, int mode);
int bit_wait_io_timeout(struct wait_bit_key *key, int mode);
}

static inline bool test_bit_acquire(long nr, const volatile unsigned long *addr)
{
	return (__atomic_load_n(&addr[nr / BITS_PER_LONG], __ATOMIC_ACQUIRE) >> (nr % BITS_PER_LONG)) & 1;
}

// Waits for the bit to clear; 0, or the action's non-zero result.
static inline int wait_on_bit(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_bit_acquire(bit, word))
		return 0;
	return out_of_line_wait_on_bit(word, bit, bit_wait, mode);
}

static inline int wait_on_bit_io(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_bit_acquire(bit, word))
		return 0;
	return out_of_line_wait_on_bit(word, bit, bit_wait_io, mode);
}

static inline int wait_on_bit_timeout(unsigned long *word, int bit, unsigned int mode, unsigned long timeout)
{
	if (!test_bit_acquire(bit, word))
		return 0;
	return out_of_line_wait_on_bit_timeout(word, bit, bit_wait_timeout, mode, timeout);
}

// Takes the bit as a sleeping lock; 0 once owned.
static inline int wait_on_bit_lock(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_and_set_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit_lock(word, bit, bit_wait, mode);
}

// The waker clears the bit and issues a full barrier before the wake-up.
static inline void clear_and_wake_up_bit(int bit, unsigned long *word)
{
	clear_bit(bit, word);
	smp_mb__after_atomic();
	wake_up_bit(word, bit);
}

#define wait_var_event(var, condition)                                                           \
	do {                                                                                     \
		struct wait_queue_head *__wq_head = __var_waitqueue(var);                        \
		struct wait_bit_queue_entry __wbq_entry;                                         \
		if (condition)                                                                   \
			break;                                                                   \
		init_wait_var_entry(&__wbq_entry, var, 0);                                       \
		for (;;) {                                                                       \
			(void)prepare_to_wait_event(__wq_head, &__wbq_entry.wq_entry,            \
						    TASK_STATE_UNINTERRUPTIBLE);                 \
			if (condition)                                                           \
				break;                                                           \
			schedule();                                                              \
		}                                                                                \
		finish_wait(__wq_head, &__wbq_entry.wq_entry);                                   \
	} while (0)

/*
 * The optimistic spin queue: CPUs spinning on a lock owner queue up on
 * per-CPU nodes, each spinning on its own node until its predecessor hands
 * over. A waiter that is asked to reschedule leaves the queue.
 */
#include <telvo/osq_lock.h>
#include <telvo/preempt.h>
#include <telvo/atomic.h>
#include <telvo/smp.h>

DEFINE_PER_CPU(struct optimistic_spin_node, osq_node);

// 0 encodes an empty queue, so CPU n is n + 1.
static inline int encode_cpu(int cpu_nr) { return cpu_nr + 1; }
static inline int node_cpu(struct optimistic_spin_node *node) { return node->cpu - 1; }
static inline struct optimistic_spin_node *decode_cpu(int encoded_cpu_val)
{
	return per_cpu_ptr(&osq_node, (unsigned int)(encoded_cpu_val - 1));
}

/*
 * Waits until node has a successor to hand over to, or becomes the tail
 * itself (the queue then ends at prev). Returns the successor, or NULL when
 * there is none.
 */
static struct optimistic_spin_node *osq_wait_next(struct optimistic_spin_queue *lock,
						  struct optimistic_spin_node *node,
						  struct optimistic_spin_node *prev)
{
	int curr = node->cpu;
	int old = prev ? prev->cpu : 0;

	for (;;) {
		if (atomic_read(&lock->tail) == curr && atomic_cmpxchg(&lock->tail, curr, old) == curr)
			return nullptr;
		if (READ_ONCE(node->next)) {
			struct optimistic_spin_node *next =
				__atomic_exchange_n(&node->next, nullptr, __ATOMIC_SEQ_CST);
			if (next)
				return next;
		}
		cpu_relax();
	}
}

extern "C" bool osq_lock(struct optimistic_spin_queue *lock)
{
	struct optimistic_spin_node *node = this_cpu_ptr(&osq_node);
	struct optimistic_spin_node *prev, *next;
	int curr = encode_cpu((int)raw_smp_processor_id());
	int old;

	node->locked = 0;
	node->next = nullptr;
	node->cpu = curr;

	old = atomic_xchg(&lock->tail, curr);
	if (old == 0)
		return true;

	prev = decode_cpu(old);
	node->prev = prev;
	smp_wmb();
	WRITE_ONCE(prev->next, node);

	while (!smp_load_acquire(&node->locked)) {
		if (need_resched())
			goto unqueue;
		cpu_relax();
	}
	return true;

unqueue:
	// Step A: unlink from prev, unless it hands over meanwhile.
	for (;;) {
		struct optimistic_spin_node *expected = node;

		if (READ_ONCE(prev->next) == node &&
		    __atomic_compare_exchange_n(&prev->next, &expected, nullptr, false, __ATOMIC_SEQ_CST,
						__ATOMIC_SEQ_CST))
			break;
		if (smp_load_acquire(&node->locked))
			return true;
		cpu_relax();
		// prev may have left the queue itself and given us a new one.
		prev = READ_ONCE(node->prev);
	}

	// Step B: find the successor, or end the queue at prev.
	next = osq_wait_next(lock, node, prev);
	if (!next)
		return false;

	// Step C: link prev and next together.
	WRITE_ONCE(next->prev, prev);
	WRITE_ONCE(prev->next, next);
	return false;
}

extern "C" void osq_unlock(struct optimistic_spin_queue *lock)
{
	struct optimistic_spin_node *node, *next;
	int curr = encode_cpu((int)raw_smp_processor_id());
	int expected = curr;

	// Fast path: the only member.
	if (__atomic_compare_exchange_n(&lock->tail.counter, &expected, 0, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
		return;

	node = this_cpu_ptr(&osq_node);
	next = __atomic_exchange_n(&node->next, nullptr, __ATOMIC_SEQ_CST);
	if (next) {
		smp_store_release(&next->locked, 1);
		return;
	}

	next = osq_wait_next(lock, node, nullptr);
	if (next)
		smp_store_release(&next->locked, 1);
}

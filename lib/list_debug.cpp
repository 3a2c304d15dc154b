// Integrity checks run by every list insertion and removal: a corrupted
// neighbour or a double add/delete is reported and stops the system.
#include <telvo/list.h>
#include <telvo/printk.h>
#include <telvo/bug.h>

extern "C" bool __list_add_valid(struct list_head *n, struct list_head *prev, struct list_head *next)
{
	if (unlikely(!prev)) {
		pr_err("list_add corruption. prev is NULL.\n");
		BUG();
	}
	if (unlikely(!next)) {
		pr_err("list_add corruption. next is NULL.\n");
		BUG();
	}
	if (unlikely(next->prev != prev)) {
		pr_err("list_add corruption. next->prev should be prev (%px), but was %px. (next=%px).\n", prev,
		       next->prev, next);
		BUG();
	}
	if (unlikely(prev->next != next)) {
		pr_err("list_add corruption. prev->next should be next (%px), but was %px. (prev=%px).\n", next,
		       prev->next, prev);
		BUG();
	}
	if (unlikely(n == prev || n == next)) {
		pr_err("list_add double add: new=%px, prev=%px, next=%px.\n", n, prev, next);
		BUG();
	}
	return true;
}

extern "C" bool __list_del_entry_valid(struct list_head *entry)
{
	struct list_head *prev = entry->prev;
	struct list_head *next = entry->next;

	if (unlikely(!next)) {
		pr_err("list_del corruption, %px->next is NULL\n", entry);
		BUG();
	}
	if (unlikely(!prev)) {
		pr_err("list_del corruption, %px->prev is NULL\n", entry);
		BUG();
	}
	if (unlikely(next == LIST_POISON1)) {
		pr_err("list_del corruption, %px->next is LIST_POISON1 (%px)\n", entry, LIST_POISON1);
		BUG();
	}
	if (unlikely(prev == LIST_POISON2)) {
		pr_err("list_del corruption, %px->prev is LIST_POISON2 (%px)\n", entry, LIST_POISON2);
		BUG();
	}
	if (unlikely(prev->next != entry)) {
		pr_err("list_del corruption. prev->next should be %px, but was %px. (prev=%px)\n", entry, prev->next,
		       prev);
		BUG();
	}
	if (unlikely(next->prev != entry)) {
		pr_err("list_del corruption. next->prev should be %px, but was %px. (next=%px)\n", entry, next->prev,
		       next);
		BUG();
	}
	return true;
}

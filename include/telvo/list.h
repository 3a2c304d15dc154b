#pragma once
/*
 * Circular doubly linked lists with a head of the same type, and hash lists
 * (hlist) with a one-pointer head. Entries are embedded in their objects;
 * every insertion and removal runs the integrity checks of lib/list_debug.
 *
 * Besides the list_for_each_* macros, lists can be walked with range-for:
 *   for (struct foo *f : list_entries<&foo::node>(&head)) ...
 *   for (struct foo *f : list_entries_safe<&foo::node>(&head)) list_del(&f->node);
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/kernel.h>
#include <telvo/poison.h>
#include <utility>

struct list_head {
	struct list_head *next, *prev;
};

struct hlist_head {
	struct hlist_node *first;
};

struct hlist_node {
	struct hlist_node *next, **pprev;
};

extern "C" {
[[nodiscard]] bool __list_add_valid(struct list_head *n, struct list_head *prev, struct list_head *next);
[[nodiscard]] bool __list_del_entry_valid(struct list_head *entry);
}

#define LIST_HEAD_INIT(name) { &(name), &(name) }
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)

static inline void INIT_LIST_HEAD(struct list_head *list)
{
	WRITE_ONCE(list->next, list);
	WRITE_ONCE(list->prev, list);
}

static inline void __list_add(struct list_head *n, struct list_head *prev, struct list_head *next)
{
	if (!__list_add_valid(n, prev, next))
		return;
	next->prev = n;
	n->next = next;
	n->prev = prev;
	WRITE_ONCE(prev->next, n);
}

// Insert after head (stack order).
static inline void list_add(struct list_head *n, struct list_head *head) { __list_add(n, head, head->next); }
// Insert before head (queue order).
static inline void list_add_tail(struct list_head *n, struct list_head *head) { __list_add(n, head->prev, head); }

// RCU-safe insertion: the entry is complete before readers can reach it.
static inline void __list_add_rcu(struct list_head *n, struct list_head *prev, struct list_head *next)
{
	if (!__list_add_valid(n, prev, next))
		return;
	n->next = next;
	n->prev = prev;
	__atomic_store_n(&prev->next, n, __ATOMIC_RELEASE);
	next->prev = n;
}
static inline void list_add_rcu(struct list_head *n, struct list_head *head) { __list_add_rcu(n, head, head->next); }
static inline void list_add_tail_rcu(struct list_head *n, struct list_head *head)
{
	__list_add_rcu(n, head->prev, head);
}

static inline void __list_del(struct list_head *prev, struct list_head *next)
{
	next->prev = prev;
	WRITE_ONCE(prev->next, next);
}

static inline void __list_del_clearprev(struct list_head *entry)
{
	__list_del(entry->prev, entry->next);
	entry->prev = nullptr;
}

static inline void __list_del_entry(struct list_head *entry)
{
	if (!__list_del_entry_valid(entry))
		return;
	__list_del(entry->prev, entry->next);
}

// Unlink and poison: any later use of the entry's links faults.
static inline void list_del(struct list_head *entry)
{
	__list_del_entry(entry);
	entry->next = (struct list_head *)LIST_POISON1;
	entry->prev = (struct list_head *)LIST_POISON2;
}

// Unlink for RCU readers: next stays valid for a reader standing on the entry.
static inline void list_del_rcu(struct list_head *entry)
{
	__list_del_entry(entry);
	entry->prev = (struct list_head *)LIST_POISON2;
}

static inline void list_del_init(struct list_head *entry)
{
	__list_del_entry(entry);
	INIT_LIST_HEAD(entry);
}

static inline void list_replace(struct list_head *old, struct list_head *n)
{
	n->next = old->next;
	n->next->prev = n;
	n->prev = old->prev;
	n->prev->next = n;
}

static inline void list_replace_init(struct list_head *old, struct list_head *n)
{
	list_replace(old, n);
	INIT_LIST_HEAD(old);
}

static inline void list_swap(struct list_head *entry1, struct list_head *entry2)
{
	struct list_head *pos = entry2->prev;
	list_del(entry2);
	list_replace(entry1, entry2);
	if (pos == entry1)
		pos = entry2;
	list_add(entry1, pos);
}

static inline void list_move(struct list_head *list, struct list_head *head)
{
	__list_del_entry(list);
	list_add(list, head);
}

static inline void list_move_tail(struct list_head *list, struct list_head *head)
{
	__list_del_entry(list);
	list_add_tail(list, head);
}

// Move the run first..last (in that order) before head.
static inline void list_bulk_move_tail(struct list_head *head, struct list_head *first, struct list_head *last)
{
	first->prev->next = last->next;
	last->next->prev = first->prev;
	head->prev->next = first;
	first->prev = head->prev;
	last->next = head;
	head->prev = last;
}

static inline bool list_is_first(const struct list_head *list, const struct list_head *head)
{
	return list->prev == head;
}
static inline bool list_is_last(const struct list_head *list, const struct list_head *head)
{
	return list->next == head;
}
static inline bool list_is_head(const struct list_head *list, const struct list_head *head) { return list == head; }
static inline bool list_empty(const struct list_head *head) { return READ_ONCE(head->next) == head; }
static inline bool list_empty_careful(const struct list_head *head)
{
	struct list_head *next = __atomic_load_n(&head->next, __ATOMIC_ACQUIRE);
	return next == head && next == READ_ONCE(head->prev);
}
static inline bool list_is_singular(const struct list_head *head)
{
	return !list_empty(head) && head->next == head->prev;
}

static inline void list_rotate_left(struct list_head *head)
{
	if (!list_empty(head))
		list_move_tail(head->next, head);
}

static inline size_t list_count_nodes(struct list_head *head)
{
	size_t n = 0;
	for (struct list_head *p = head->next; p != head; p = p->next)
		n++;
	return n;
}

static inline void __list_cut_position(struct list_head *list, struct list_head *head, struct list_head *entry)
{
	struct list_head *new_first = entry->next;
	list->next = head->next;
	list->next->prev = list;
	list->prev = entry;
	entry->next = list;
	head->next = new_first;
	new_first->prev = head;
}

// Move head's entries up to and including entry onto list (which is overwritten).
static inline void list_cut_position(struct list_head *list, struct list_head *head, struct list_head *entry)
{
	if (list_empty(head))
		return;
	if (list_is_singular(head) && head->next != entry && head != entry)
		return;
	if (entry == head)
		INIT_LIST_HEAD(list);
	else
		__list_cut_position(list, head, entry);
}

static inline void __list_splice(const struct list_head *list, struct list_head *prev, struct list_head *next)
{
	struct list_head *first = list->next;
	struct list_head *last = list->prev;
	first->prev = prev;
	prev->next = first;
	last->next = next;
	next->prev = last;
}

static inline void list_splice(const struct list_head *list, struct list_head *head)
{
	if (!list_empty(list))
		__list_splice(list, head, head->next);
}
static inline void list_splice_tail(struct list_head *list, struct list_head *head)
{
	if (!list_empty(list))
		__list_splice(list, head->prev, head);
}
static inline void list_splice_init(struct list_head *list, struct list_head *head)
{
	if (!list_empty(list)) {
		__list_splice(list, head, head->next);
		INIT_LIST_HEAD(list);
	}
}
static inline void list_splice_tail_init(struct list_head *list, struct list_head *head)
{
	if (!list_empty(list)) {
		__list_splice(list, head->prev, head);
		INIT_LIST_HEAD(list);
	}
}

#define list_entry(ptr, type, member) container_of(ptr, type, member)
#define list_first_entry(ptr, type, member) list_entry((ptr)->next, type, member)
#define list_last_entry(ptr, type, member) list_entry((ptr)->prev, type, member)
#define list_first_entry_or_null(ptr, type, member) ({                        \
	struct list_head *head__ = (ptr);                                      \
	struct list_head *pos__ = READ_ONCE(head__->next);                     \
	pos__ != head__ ? list_entry(pos__, type, member) : nullptr; })
#define list_next_entry(pos, member) list_entry((pos)->member.next, __typeof__(*(pos)), member)
#define list_prev_entry(pos, member) list_entry((pos)->member.prev, __typeof__(*(pos)), member)
#define list_entry_is_head(pos, head, member) (&(pos)->member == (head))

#define list_for_each(pos, head) for (pos = (head)->next; !list_is_head(pos, (head)); pos = pos->next)
#define list_for_each_prev(pos, head) for (pos = (head)->prev; !list_is_head(pos, (head)); pos = pos->prev)
#define list_for_each_safe(pos, n, head) \
	for (pos = (head)->next, n = pos->next; !list_is_head(pos, (head)); pos = n, n = pos->next)
#define list_for_each_entry(pos, head, member)                                 \
	for (pos = list_first_entry(head, __typeof__(*pos), member);           \
	     !list_entry_is_head(pos, head, member); pos = list_next_entry(pos, member))
#define list_for_each_entry_reverse(pos, head, member)                         \
	for (pos = list_last_entry(head, __typeof__(*pos), member);            \
	     !list_entry_is_head(pos, head, member); pos = list_prev_entry(pos, member))
#define list_for_each_entry_continue(pos, head, member)                        \
	for (pos = list_next_entry(pos, member); !list_entry_is_head(pos, head, member); \
	     pos = list_next_entry(pos, member))
#define list_for_each_entry_from(pos, head, member) \
	for (; !list_entry_is_head(pos, head, member); pos = list_next_entry(pos, member))
#define list_for_each_entry_safe(pos, n, head, member)                         \
	for (pos = list_first_entry(head, __typeof__(*pos), member), n = list_next_entry(pos, member); \
	     !list_entry_is_head(pos, head, member); pos = n, n = list_next_entry(n, member))

// Hash lists.
#define HLIST_HEAD_INIT { nullptr }
#define HLIST_HEAD(name) struct hlist_head name = { nullptr }
#define INIT_HLIST_HEAD(ptr) ((ptr)->first = nullptr)
static inline void INIT_HLIST_NODE(struct hlist_node *h)
{
	h->next = nullptr;
	h->pprev = nullptr;
}
static inline bool hlist_unhashed(const struct hlist_node *h) { return !h->pprev; }
static inline bool hlist_empty(const struct hlist_head *h) { return !READ_ONCE(h->first); }

static inline void __hlist_del(struct hlist_node *n)
{
	struct hlist_node *next = n->next;
	struct hlist_node **pprev = n->pprev;
	WRITE_ONCE(*pprev, next);
	if (next)
		WRITE_ONCE(next->pprev, pprev);
}
static inline void hlist_del(struct hlist_node *n)
{
	__hlist_del(n);
	n->next = (struct hlist_node *)LIST_POISON1;
	n->pprev = (struct hlist_node **)LIST_POISON2;
}
static inline void hlist_del_init(struct hlist_node *n)
{
	if (!hlist_unhashed(n)) {
		__hlist_del(n);
		INIT_HLIST_NODE(n);
	}
}
static inline void hlist_add_head(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;
	WRITE_ONCE(n->next, first);
	if (first)
		WRITE_ONCE(first->pprev, &n->next);
	WRITE_ONCE(h->first, n);
	WRITE_ONCE(n->pprev, &h->first);
}
// Leaves n->next for readers still on n.
static inline void hlist_del_init_rcu(struct hlist_node *n)
{
	if (!hlist_unhashed(n)) {
		__hlist_del(n);
		WRITE_ONCE(n->pprev, nullptr);
	}
}
static inline void hlist_add_before(struct hlist_node *n, struct hlist_node *next)
{
	WRITE_ONCE(n->pprev, next->pprev);
	WRITE_ONCE(n->next, next);
	WRITE_ONCE(next->pprev, &n->next);
	WRITE_ONCE(*(n->pprev), n);
}
static inline void hlist_add_behind(struct hlist_node *n, struct hlist_node *prev)
{
	WRITE_ONCE(n->next, prev->next);
	WRITE_ONCE(prev->next, n);
	WRITE_ONCE(n->pprev, &prev->next);
	if (n->next)
		WRITE_ONCE(n->next->pprev, &n->next);
}
static inline void hlist_move_list(struct hlist_head *old, struct hlist_head *n)
{
	n->first = old->first;
	if (n->first)
		n->first->pprev = &n->first;
	old->first = nullptr;
}

// Hash-list changes RCU readers may walk through.
#define hlist_first_rcu(head) (*((struct hlist_node **)(&(head)->first)))
static inline void hlist_add_head_rcu(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;

	n->next = first;
	WRITE_ONCE(n->pprev, &h->first);
	__atomic_store_n(&h->first, n, __ATOMIC_RELEASE);
	if (first)
		WRITE_ONCE(first->pprev, &n->next);
}
static inline void hlist_del_rcu(struct hlist_node *n)
{
	__hlist_del(n);
	WRITE_ONCE(n->pprev, (struct hlist_node **)LIST_POISON2);
}
static inline void hlist_replace_rcu(struct hlist_node *old, struct hlist_node *n)
{
	struct hlist_node *next = old->next;

	n->next = next;
	WRITE_ONCE(n->pprev, old->pprev);
	__atomic_store_n(n->pprev, n, __ATOMIC_RELEASE);
	if (next)
		WRITE_ONCE(next->pprev, &n->next);
	WRITE_ONCE(old->pprev, (struct hlist_node **)LIST_POISON2);
}
// Swaps the lists of two heads.
static inline void hlists_swap_heads_rcu(struct hlist_head *left, struct hlist_head *right)
{
	struct hlist_node *node1 = left->first;
	struct hlist_node *node2 = right->first;

	__atomic_store_n(&left->first, node2, __ATOMIC_RELEASE);
	__atomic_store_n(&right->first, node1, __ATOMIC_RELEASE);
	if (node2)
		WRITE_ONCE(node2->pprev, &left->first);
	if (node1)
		WRITE_ONCE(node1->pprev, &right->first);
}

#define hlist_entry(ptr, type, member) container_of(ptr, type, member)
#define hlist_entry_safe(ptr, type, member) ({                                  \
	__typeof__(ptr) ____ptr = (ptr);                                         \
	____ptr ? hlist_entry(____ptr, type, member) : nullptr; })
#define hlist_for_each(pos, head) for (pos = (head)->first; pos; pos = pos->next)
#define hlist_for_each_safe(pos, n, head) \
	for (pos = (head)->first; pos && ({ n = pos->next; 1; }); pos = n)
#define hlist_for_each_entry(pos, head, member)                                          \
	for (pos = hlist_entry_safe((head)->first, __typeof__(*(pos)), member); pos;      \
	     pos = hlist_entry_safe((pos)->member.next, __typeof__(*(pos)), member))
#define hlist_for_each_entry_rcu(pos, head, member)                                       \
	for (pos = hlist_entry_safe(__atomic_load_n(&(head)->first, __ATOMIC_ACQUIRE), __typeof__(*(pos)), member); \
	     pos; pos = hlist_entry_safe(__atomic_load_n(&(pos)->member.next, __ATOMIC_ACQUIRE), __typeof__(*(pos)), member))
#define hlist_for_each_entry_safe(pos, n, head, member)                                  \
	for (pos = hlist_entry_safe((head)->first, __typeof__(*pos), member);             \
	     pos && ({ n = pos->member.next; 1; });                                       \
	     pos = hlist_entry_safe(n, __typeof__(*pos), member))

/*
 * Range-for over the entries of a list. The member pointer names both the
 * entry type and the embedded list_head, so a wrong member does not compile.
 */
namespace telvo_list_detail {
template <typename T, typename M> T *owner_of(M T::*);
template <auto Member> using owner_t = std::remove_pointer_t<decltype(owner_of(Member))>;

// Byte offset of the member, folded to a constant by the compiler.
template <auto Member> inline size_t member_offset()
{
	using T = owner_t<Member>;
	T *probe = reinterpret_cast<T *>(alignof(T) > 64 ? alignof(T) : 64);
	return (size_t)((char *)&(probe->*Member) - (char *)probe);
}

template <auto Member> inline owner_t<Member> *entry_of(struct list_head *p)
{
	return reinterpret_cast<owner_t<Member> *>((char *)p - member_offset<Member>());
}

template <auto Member, bool Safe> class list_range {
public:
	using T = owner_t<Member>;
	class iterator {
	public:
		iterator(struct list_head *pos) : pos_(pos), next_(Safe ? pos->next : nullptr) {}
		T *operator*() const { return entry_of<Member>(pos_); }
		iterator &operator++()
		{
			pos_ = Safe ? next_ : pos_->next;
			if (Safe)
				next_ = pos_->next;
			return *this;
		}
		bool operator!=(const iterator &o) const { return pos_ != o.pos_; }

	private:
		struct list_head *pos_, *next_;
	};
	explicit list_range(struct list_head *head) : head_(head) {}
	iterator begin() const { return iterator(head_->next); }
	iterator end() const { return iterator(head_); }

private:
	struct list_head *head_;
};
} // namespace telvo_list_detail

template <auto Member> inline auto list_entries(struct list_head *head)
{
	static_assert(std::is_same_v<std::remove_cv_t<std::remove_reference_t<decltype(std::declval<telvo_list_detail::owner_t<Member> &>().*Member)>>, struct list_head>,
		      "list_entries needs a struct list_head member");
	return telvo_list_detail::list_range<Member, false>(head);
}

// As list_entries, but the current entry may be removed (or freed) by the loop body.
template <auto Member> inline auto list_entries_safe(struct list_head *head)
{
	static_assert(std::is_same_v<std::remove_cv_t<std::remove_reference_t<decltype(std::declval<telvo_list_detail::owner_t<Member> &>().*Member)>>, struct list_head>,
		      "list_entries_safe needs a struct list_head member");
	return telvo_list_detail::list_range<Member, true>(head);
}

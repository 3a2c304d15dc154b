// Atomic notifier chains: priority order, the stop bit, a callback that
// removes itself, and registering or removing twice.
#include "kernel_test.h"
#include <telvo/notifier.h>
#include <telvo/errno.h>
#include <string>

namespace {

struct Recorder {
	struct notifier_block nb;
	char tag;
	int result;
	std::string *trace;
	struct atomic_notifier_head *self_remove;
};

int record(struct notifier_block *nb, unsigned long action, void *data)
{
	Recorder *r = reinterpret_cast<Recorder *>(nb);
	*r->trace += r->tag;
	if (r->self_remove)
		EXPECT_EQ(0, atomic_notifier_chain_unregister(r->self_remove, nb));
	EXPECT_EQ(7UL, action);
	EXPECT_STREQ("text", static_cast<const char *>(data));
	return r->result;
}

Recorder make(char tag, int priority, std::string *trace, int result = NOTIFY_OK)
{
	Recorder r = { { record, nullptr, priority }, tag, result, trace, nullptr };
	return r;
}

TEST(Notifier, PriorityOrderStopBitAndSelfRemoval)
{
	struct atomic_notifier_head head = ATOMIC_NOTIFIER_INIT(head);
	std::string trace;
	char text[] = "text";

	EXPECT_TRUE(atomic_notifier_call_chain_is_empty(&head));
	EXPECT_EQ(0, atomic_notifier_call_chain(&head, 7, text));

	// 10, 0, 10: the two tens in registration order, then the zero.
	Recorder a = make('a', 10, &trace), b = make('b', 0, &trace), c = make('c', 10, &trace, 5);
	ASSERT_EQ(0, atomic_notifier_chain_register(&head, &a.nb));
	ASSERT_EQ(0, atomic_notifier_chain_register(&head, &b.nb));
	ASSERT_EQ(0, atomic_notifier_chain_register(&head, &c.nb));
	EXPECT_EQ(NOTIFY_OK, atomic_notifier_call_chain(&head, 7, text));
	EXPECT_EQ("acb", trace);

	// A stop result ends the walk and is what the caller gets.
	trace.clear();
	c.result = NOTIFY_STOP;
	EXPECT_EQ(NOTIFY_STOP, atomic_notifier_call_chain(&head, 7, text));
	EXPECT_EQ("ac", trace);

	// A callback that removes itself: the walk goes on past it, and it is gone after.
	trace.clear();
	c.result = NOTIFY_OK;
	a.self_remove = &head;
	atomic_notifier_call_chain(&head, 7, text);
	EXPECT_EQ("acb", trace);
	trace.clear();
	atomic_notifier_call_chain(&head, 7, text);
	EXPECT_EQ("cb", trace);

	// Twice on the chain is refused with a warning; removing an absent block fails.
	host_log_take();
	EXPECT_EQ(-EEXIST, atomic_notifier_chain_register(&head, &b.nb));
	EXPECT_NE(std::string::npos, host_log_take().find("already registered"));
	EXPECT_EQ(-ENOENT, atomic_notifier_chain_unregister(&head, &a.nb));
	trace.clear();
	atomic_notifier_call_chain(&head, 7, text);
	EXPECT_EQ("cb", trace);

	EXPECT_EQ(0, atomic_notifier_chain_unregister(&head, &b.nb));
	EXPECT_EQ(0, atomic_notifier_chain_unregister(&head, &c.nb));
	EXPECT_TRUE(atomic_notifier_call_chain_is_empty(&head));
}

// Up/down events of a robust call, one letter and event per callback.
struct Voter {
	struct notifier_block nb;
	char tag;
	int refuse_up;
	std::string *trace;
};

int vote(struct notifier_block *nb, unsigned long action, void *data)
{
	Voter *r = reinterpret_cast<Voter *>(nb);
	*r->trace += r->tag;
	*r->trace += action == 1 ? '+' : '-';
	return action == 1 && r->refuse_up ? NOTIFY_BAD : NOTIFY_OK;
}

TEST(Notifier, RobustCallRollsBackThoseBeforeTheRefusal)
{
	const struct {
		int refuser; // 0-based index, -1: nobody refuses
		const char *want;
		int result;
	} rows[] = {
		{ -1, "a+b+c+d+", NOTIFY_OK },
		{ 2, "a+b+c+a-b-", NOTIFY_BAD },
		{ 0, "a+", NOTIFY_BAD },
		{ 3, "a+b+c+d+a-b-c-", NOTIFY_BAD },
	};
	for (auto &r : rows) {
		std::string trace;
		Voter v[4];
		struct raw_notifier_head raw = RAW_NOTIFIER_INIT(raw);
		struct blocking_notifier_head blocking;
		BLOCKING_INIT_NOTIFIER_HEAD(&blocking);
		for (int i = 0; i < 4; i++)
			v[i] = { { vote, nullptr, 10 - i }, (char)('a' + i), i == r.refuser, &trace };
		for (int i = 3; i >= 0; i--)
			ASSERT_EQ(0, raw_notifier_chain_register(&raw, &v[i].nb));
		EXPECT_EQ(r.result, raw_notifier_call_chain_robust(&raw, 1, 2, nullptr));
		EXPECT_EQ(r.want, trace) << r.refuser;

		trace.clear();
		for (int i = 0; i < 4; i++) {
			v[i].nb.next = nullptr;
			ASSERT_EQ(0, blocking_notifier_chain_register(&blocking, &v[i].nb));
		}
		EXPECT_EQ(r.result, blocking_notifier_call_chain_robust(&blocking, 1, 2, nullptr));
		EXPECT_EQ(r.want, trace) << r.refuser;
	}
}

TEST(Notifier, RawBlockingAndSrcuChains)
{
	std::string trace;
	char text[] = "text";
	Recorder a = make('a', 10, &trace), b = make('b', 0, &trace), c = make('c', 10, &trace);

	struct raw_notifier_head raw;
	RAW_INIT_NOTIFIER_HEAD(&raw);
	EXPECT_EQ(0, raw_notifier_call_chain(&raw, 7, text));
	ASSERT_EQ(0, raw_notifier_chain_register(&raw, &a.nb));
	ASSERT_EQ(0, raw_notifier_chain_register(&raw, &b.nb));
	ASSERT_EQ(0, raw_notifier_chain_register(&raw, &c.nb));
	EXPECT_EQ(NOTIFY_OK, raw_notifier_call_chain(&raw, 7, text));
	EXPECT_EQ("acb", trace);
	EXPECT_EQ(0, raw_notifier_chain_unregister(&raw, &c.nb));
	EXPECT_EQ(-ENOENT, raw_notifier_chain_unregister(&raw, &c.nb));

	// An empty blocking chain returns at once, its lock untouched.
	struct blocking_notifier_head blocking;
	BLOCKING_INIT_NOTIFIER_HEAD(&blocking);
	ASSERT_TRUE(down_write_trylock(&blocking.rwsem));
	EXPECT_EQ(0, blocking_notifier_call_chain(&blocking, 7, text));
	EXPECT_EQ(0, blocking_notifier_call_chain_robust(&blocking, 7, 8, text));
	up_write(&blocking.rwsem);

	// Unique priorities: a second 10 is refused and the chain stays as it was.
	a.nb.next = b.nb.next = c.nb.next = nullptr;
	ASSERT_EQ(0, blocking_notifier_chain_register_unique_prio(&blocking, &a.nb));
	EXPECT_EQ(-EBUSY, blocking_notifier_chain_register_unique_prio(&blocking, &c.nb));
	ASSERT_EQ(0, blocking_notifier_chain_register_unique_prio(&blocking, &b.nb));
	trace.clear();
	EXPECT_EQ(NOTIFY_OK, blocking_notifier_call_chain(&blocking, 7, text));
	EXPECT_EQ("ab", trace);
	EXPECT_EQ(0, blocking_notifier_chain_unregister(&blocking, &a.nb));

	struct atomic_notifier_head atomic = ATOMIC_NOTIFIER_INIT(atomic);
	c.nb.next = nullptr;
	ASSERT_EQ(0, atomic_notifier_chain_register_unique_prio(&atomic, &c.nb));
	EXPECT_EQ(-EBUSY, atomic_notifier_chain_register_unique_prio(&atomic, &a.nb));
	EXPECT_EQ(0, atomic_notifier_chain_unregister(&atomic, &c.nb));

	// SRCU: order, stop bit and self-removal as on the others.
	struct srcu_notifier_head srcu;
	srcu_init_notifier_head(&srcu);
	a.nb.next = b.nb.next = c.nb.next = nullptr;
	ASSERT_EQ(0, srcu_notifier_chain_register(&srcu, &a.nb));
	ASSERT_EQ(0, srcu_notifier_chain_register(&srcu, &b.nb));
	ASSERT_EQ(0, srcu_notifier_chain_register(&srcu, &c.nb));
	host_log_take();
	EXPECT_EQ(-EEXIST, srcu_notifier_chain_register(&srcu, &b.nb));
	EXPECT_NE(std::string::npos, host_log_take().find("already registered"));
	c.result = NOTIFY_STOP;
	trace.clear();
	EXPECT_EQ(NOTIFY_STOP, srcu_notifier_call_chain(&srcu, 7, text));
	EXPECT_EQ("ac", trace);
	EXPECT_EQ(0, srcu_notifier_chain_unregister(&srcu, &c.nb));
	trace.clear();
	EXPECT_EQ(NOTIFY_OK, srcu_notifier_call_chain(&srcu, 7, text));
	EXPECT_EQ("ab", trace);
}

} // namespace

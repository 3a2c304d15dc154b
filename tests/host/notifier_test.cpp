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

} // namespace

// The tty core's pure parts: line names, name-to-number translation, and
// flip buffers driven with a recording client and a failing allocator.
#include "kernel_test.h"
#include "drivers/tty/tty.h"
#include <telvo/tty_flip.h>
#include <telvo/kdev_t.h>
#include <telvo/errno.h>
#include <telvo/guard.h>
#include <telvo/list.h>

namespace {

struct tty_driver fake_driver(const char *name, int name_base, short type, short subtype, unsigned long flags)
{
	struct tty_driver d = {};
	d.name = name;
	d.name_base = name_base;
	d.type = type;
	d.subtype = subtype;
	d.flags = flags;
	return d;
}

} // namespace

TEST(TtyNames, LineNameTable)
{
	static const struct {
		const char *name;
		int name_base;
		short type, subtype;
		unsigned long flags;
		int index;
		const char *want;
	} cases[] = {
		{ "ttyS", 0, TTY_DRIVER_TYPE_SERIAL, 0, 0, 3, "ttyS3" },
		{ "ttyS", 64, TTY_DRIVER_TYPE_SERIAL, 0, 0, 3, "ttyS67" },
		{ "console", 0, TTY_DRIVER_TYPE_CONSOLE, 0, TTY_DRIVER_UNNUMBERED_NODE, 0, "console" },
		{ "pty", 0, TTY_DRIVER_TYPE_PTY, PTY_TYPE_MASTER, 0, 0, "ptyp0" },
		{ "pty", 0, TTY_DRIVER_TYPE_PTY, PTY_TYPE_MASTER, 0, 15, "ptypf" },
		{ "pty", 0, TTY_DRIVER_TYPE_PTY, PTY_TYPE_MASTER, 0, 16, "ptyq0" },
		{ "pty", 0, TTY_DRIVER_TYPE_PTY, PTY_TYPE_MASTER, 0, 255, "ptyef" },
		{ "pty", 0, TTY_DRIVER_TYPE_PTY, PTY_TYPE_MASTER, 0, 256, "ptyp0" },
		{ "pty", 0, TTY_DRIVER_TYPE_PTY, PTY_TYPE_SLAVE, 0, 0, "ttyp0" },
		{ "pty", 16, TTY_DRIVER_TYPE_PTY, PTY_TYPE_SLAVE, 0, 1, "ttyq1" },
	};
	for (const auto &c : cases) {
		struct tty_driver d = fake_driver(c.name, c.name_base, c.type, c.subtype, c.flags);
		char buf[64];
		if (c.type == TTY_DRIVER_TYPE_PTY)
			pty_line_name(&d, c.index, buf);
		else
			tty_line_name(&d, c.index, buf);
		EXPECT_STREQ(buf, c.want) << c.name << " " << c.index;
	}
}

TEST(TtyNames, NameToNumberMatchesTheWholePrefix)
{
	struct tty_driver s = fake_driver("ttyS", 0, TTY_DRIVER_TYPE_SERIAL, 0, 0);
	s.major = 4;
	s.minor_start = 64;
	s.num = 11;
	struct tty_driver s1 = fake_driver("ttyS1", 0, TTY_DRIVER_TYPE_SERIAL, 0, 0);
	s1.major = 200;
	s1.minor_start = 9;
	s1.num = 1;
	{
		Guard<struct mutex> guard(&tty_mutex);
		list_add(&s.tty_drivers, &tty_drivers);
		list_add(&s1.tty_drivers, &tty_drivers);
	}

	static const struct {
		const char *name;
		int result;
		dev_t number;
	} cases[] = {
		{ "ttyS10", 0, MKDEV(4, 74) }, // line 10 of ttyS, not line 0 of ttyS1
		{ "ttyS1", 0, MKDEV(4, 65) },
		{ "ttyS0", 0, MKDEV(4, 64) },
		{ "ttyS11", -ENODEV, 0 },
		{ "ttyX0", -ENODEV, 0 },
		{ "ttyS", -EINVAL, 0 },
		{ "ttyS1x", -EINVAL, 0 },
	};
	for (const auto &c : cases) {
		dev_t number = 0;
		EXPECT_EQ(tty_dev_name_to_number(c.name, &number), c.result) << c.name;
		EXPECT_EQ(number, c.number) << c.name;
	}

	int index = -1;
	struct tty_driver *d = get_tty_driver(MKDEV(4, 70), &index);
	EXPECT_EQ(d, &s);
	EXPECT_EQ(index, 6);
	if (d)
		kref_put(&d->kref, [](struct kref *) {});

	Guard<struct mutex> guard(&tty_mutex);
	list_del(&s.tty_drivers);
	list_del(&s1.tty_drivers);
}

namespace {

// A port whose consumer records what it is handed and takes at most
// `budget` characters in all (SIZE_MAX: everything).
struct FlipPort : ::testing::Test {
	struct tty_port port;
	struct tty_port_client_operations ops = {};
	std::string received, looked_ahead;
	std::vector<std::string> flags_seen;
	size_t budget = SIZE_MAX;

	static FlipPort *self(struct tty_port *p) { return reinterpret_cast<FlipPort *>(p->client_data); }

	void SetUp() override
	{
		tty_port_init(&port);
		port.client_data = this;
		ops.receive_buf = [](struct tty_port *p, const u8 *cp, const u8 *fp, size_t count) -> size_t {
			FlipPort *t = self(p);
			size_t n = std::min(count, t->budget);
			if (t->budget != SIZE_MAX)
				t->budget -= n;
			t->received.append(reinterpret_cast<const char *>(cp), n);
			t->flags_seen.push_back(fp ? std::string(reinterpret_cast<const char *>(fp), n) : "none");
			return n;
		};
		ops.lookahead_buf = [](struct tty_port *p, const u8 *cp, const u8 *fp, size_t count) {
			self(p)->looked_ahead.append(reinterpret_cast<const char *>(cp), count);
		};
		port.client_ops = &ops;
	}

	void TearDown() override
	{
		host_alloc_fail(-1, 0);
		tty_port_destroy(&port);
		EXPECT_EQ(atomic_read(&port.buf.mem_used), 0);
		EXPECT_EQ(host_log_take().find("not freed"), std::string::npos);
	}

	void consume()
	{
		tty_flip_buffer_push(&port);
		tty_buffer_flush_work(&port);
	}

	std::vector<int> chain_sizes()
	{
		std::vector<int> sizes;
		for (struct tty_buffer *b = port.buf.head; b; b = b->next)
			sizes.push_back(b->size);
		return sizes;
	}
};

} // namespace

TEST_F(FlipPort, EmptyPortAndFlaggedCharacters)
{
	EXPECT_EQ(port.buf.head, &port.buf.sentinel);
	EXPECT_EQ(port.buf.tail, &port.buf.sentinel);
	EXPECT_EQ(port.buf.sentinel.size, 0);

	EXPECT_EQ(tty_insert_flip_string(&port, reinterpret_cast<const u8 *>("ab"), 2), 2u);
	EXPECT_EQ(tty_insert_flip_char(&port, 'c', TTY_PARITY), 1u);
	EXPECT_EQ(tty_insert_flip_char(&port, 'd', TTY_NORMAL), 1u);
	// The sentinel, a flagless buffer, then one with flags for "cd".
	EXPECT_EQ(chain_sizes(), (std::vector<int>{ 0, 256, 256 }));
	EXPECT_TRUE(port.buf.head->next->flags & TTYB_NORMAL);
	consume();
	EXPECT_EQ(received, "abcd");
	ASSERT_EQ(flags_seen.size(), 2u);
	EXPECT_EQ(flags_seen[0], "none");
	EXPECT_EQ(flags_seen[1], std::string("\x03\x00", 2));
	// The consumer skipped the sentinel and kept the last buffer as head.
	EXPECT_NE(port.buf.head, &port.buf.sentinel);
	EXPECT_EQ(port.buf.sentinel.size, 0);
}

TEST_F(FlipPort, KindChangeWithoutMemoryInsertsNothing)
{
	EXPECT_EQ(tty_insert_flip_string(&port, reinterpret_cast<const u8 *>("ab"), 2), 2u);
	host_alloc_fail(0, -1);
	EXPECT_EQ(tty_insert_flip_char(&port, 'x', TTY_FRAME), 0u);
	// A normal character still fits the flagless tail.
	EXPECT_EQ(tty_insert_flip_char(&port, 'y', TTY_NORMAL), 1u);
	host_alloc_fail(-1, 0);
	consume();
	EXPECT_EQ(received, "aby");
}

TEST_F(FlipPort, LimitIsCheckedOnlyBeforeAFreshAllocation)
{
	EXPECT_EQ(tty_buffer_set_limit(&port, 255), -EINVAL);
	EXPECT_EQ(port.buf.mem_limit, TTYB_DEFAULT_MEM_LIMIT);
	EXPECT_EQ(tty_buffer_set_limit(&port, 256), 0);

	std::string data(5000, 'z');
	// One flagless 1792-byte buffer (3584 characters) carries the port past
	// its limit; nothing more is allocated.
	EXPECT_EQ(tty_insert_flip_string(&port, reinterpret_cast<const u8 *>(data.data()), data.size()), 3584u);
	EXPECT_EQ(atomic_read(&port.buf.mem_used), 1792);
	EXPECT_EQ(tty_buffer_space_avail(&port), 0u);
	EXPECT_EQ(tty_insert_flip_char(&port, 'q', TTY_BREAK), 0u);
	consume();
	EXPECT_EQ(received.size(), 3584u);
}

TEST_F(FlipPort, LargeInsertGoesInPageSizedSteps)
{
	std::string chars(5000, 'a'), flags(5000, TTY_NORMAL);
	flags[4999] = TTY_OVERRUN;
	EXPECT_EQ(tty_insert_flip_string_flags(&port, reinterpret_cast<const u8 *>(chars.data()),
					       reinterpret_cast<const u8 *>(flags.data()), chars.size()),
		  5000u);
	EXPECT_EQ(chain_sizes(), (std::vector<int>{ 0, 1792, 1792, 1536 }));
	EXPECT_EQ(atomic_read(&port.buf.mem_used), 1792 + 1792 + 1536);
	consume();
	EXPECT_EQ(received.size(), 5000u);
	ASSERT_EQ(flags_seen.size(), 3u);
	EXPECT_EQ(flags_seen[2].back(), TTY_OVERRUN);
	// Consumed buffers left the count; only the head is still held.
	EXPECT_EQ(atomic_read(&port.buf.mem_used), 1536);
}

TEST_F(FlipPort, SmallBuffersComeBackFromTheFreeList)
{
	std::string full(256, 'a'), rest(255, 'c');
	EXPECT_EQ(tty_insert_flip_string_fixed_flag(&port, reinterpret_cast<const u8 *>(full.data()), TTY_PARITY, 256),
		  256u);
	consume();
	// A second buffer; the consumer parks the first on the free list.
	EXPECT_EQ(tty_insert_flip_char(&port, 'b', TTY_PARITY), 1u);
	consume();
	EXPECT_EQ(tty_insert_flip_string_fixed_flag(&port, reinterpret_cast<const u8 *>(rest.data()), TTY_PARITY, 255),
		  255u);
	// Every allocation fails now: the parked 256-byte buffer still serves.
	host_alloc_fail(0, -1);
	EXPECT_EQ(tty_insert_flip_char(&port, 'd', TTY_PARITY), 1u);
	host_alloc_fail(-1, 0);
	consume();
	EXPECT_EQ(received, full + "b" + rest + "d");
}

TEST_F(FlipPort, PartialAcceptanceIsLookedAheadOnceAndOfferedAgain)
{
	budget = 3;
	EXPECT_EQ(tty_insert_flip_string(&port, reinterpret_cast<const u8 *>("0123456789"), 10), 10u);
	consume();
	EXPECT_EQ(received, "012");
	EXPECT_EQ(looked_ahead, "3456789");
	tty_buffer_restart_work(&port);
	tty_buffer_flush_work(&port);
	// Nothing taken and nothing new: the look-ahead does not repeat.
	EXPECT_EQ(received, "012");
	EXPECT_EQ(looked_ahead, "3456789");
	budget = SIZE_MAX;
	tty_buffer_restart_work(&port);
	tty_buffer_flush_work(&port);
	EXPECT_EQ(received, "0123456789");
}

TEST_F(FlipPort, NothingIsDeliveredAfterAFlush)
{
	struct tty_struct tty = {};
	tty.port = &port;
	EXPECT_EQ(tty_insert_flip_string(&port, reinterpret_cast<const u8 *>("old"), 3), 3u);
	tty_flip_buffer_push(&port);
	tty_buffer_flush(&tty, nullptr);
	tty_buffer_flush_work(&port);
	EXPECT_EQ(received, "");
	EXPECT_EQ(tty_insert_flip_string(&port, reinterpret_cast<const u8 *>("new"), 3), 3u);
	consume();
	EXPECT_EQ(received, "new");
}

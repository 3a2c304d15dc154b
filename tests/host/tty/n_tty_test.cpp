// The default line discipline, the settings forms and the line speeds over
// a played tty: the test is the driver (with a room it sets), the tty core
// services it needs and the foreground group that receives signals.
#include "kernel_test.h"
#include <memory>
#include <telvo/tty.h>
#include <telvo/tty_flip.h>
#include <telvo/errno.h>
#include <telvo/fcntl.h>
#include <telvo/fs.h>
#include <telvo/pid.h>
#include <telvo/signal.h>
#include <telvo/string.h>
#include "drivers/tty/n_tty_internal.h"
#include "drivers/tty/tty_settings.h"

namespace {

// What the played driver received, and its room.
std::string output;
int room = 4096;
std::vector<int> signals_sent;
struct pid fg_group;
bool output_stopped;

int fake_write(struct tty_struct *tty, const u8 *buf, int count)
{
	int n = count < room ? count : room;

	output.append((const char *)buf, n);
	room -= n;
	return n;
}

unsigned int fake_write_room(struct tty_struct *tty) { return room > 0 ? room : 0; }

constexpr struct tty_operations fake_ops = {
	.write = fake_write,
	.write_room = fake_write_room,
};

const struct file_operations plain_fops = {};

} // namespace

// ---- The tty core services the discipline calls ----

extern "C" int tty_put_char(struct tty_struct *tty, u8 ch)
{
	return tty->ops->write(tty, &ch, 1);
}
extern "C" void start_tty(struct tty_struct *tty) { tty->flow.stopped = false; }
extern "C" void stop_tty(struct tty_struct *tty) { tty->flow.stopped = true; }
extern "C" void __start_tty(struct tty_struct *tty) { tty->flow.stopped = false; }
extern "C" void __stop_tty(struct tty_struct *tty) { tty->flow.stopped = true; }
extern "C" void tty_wakeup(struct tty_struct *tty) {}
extern "C" int tty_hung_up_p(struct file *filp) { return 0; }
extern "C" const char *tty_name(const struct tty_struct *tty) { return "ttyT0"; }
extern "C" const char *tty_driver_name(const struct tty_struct *tty) { return "test"; }
extern "C" bool tty_buffer_restart_work(struct tty_port *port) { return true; }
extern "C" void tty_buffer_flush_work(struct tty_port *port) {}
extern "C" int tty_register_ldisc(struct tty_ldisc_ops *ops) { return 0; }
extern "C" struct tty_ldisc *tty_ldisc_ref(struct tty_struct *tty) { return nullptr; }
extern "C" struct tty_ldisc *tty_ldisc_ref_wait(struct tty_struct *tty) { return nullptr; }
extern "C" void tty_ldisc_deref(struct tty_ldisc *ld) {}
extern "C" int tty_write_lock(struct tty_struct *tty, bool ndelay) { return 0; }
extern "C" void tty_write_unlock(struct tty_struct *tty) {}
extern "C" ssize_t redirected_tty_write(struct kiocb *iocb, struct iov_iter *from) { return 0; }
extern "C" int __tty_check_change(struct tty_struct *tty, int sig) { return 0; }
extern "C" int tty_check_change(struct tty_struct *tty) { return 0; }
extern "C" struct pid *tty_get_pgrp(struct tty_struct *tty) { return get_pid(&fg_group); }
extern "C" int kill_pgrp(struct pid *pid, int sig, int priv)
{
	signals_sent.push_back(sig);
	return 0;
}
extern "C" void kill_fasync(struct fasync_struct **fp, int sig, int band) {}
extern "C" void tty_audit_add_data(const struct tty_struct *tty, const void *data, size_t size) {}
extern "C" void tty_audit_push(void) {}

namespace {

struct NTty : ::testing::Test {
	struct tty_driver driver = {};
	struct tty_port port = {};
	struct tty_struct tty = {};
	struct file file = {};
	struct tty_ldisc_ops ops = {};

	void SetUp() override
	{
		output.clear();
		room = 4096;
		signals_sent.clear();
		refcount_set(&fg_group.count, 1000);

		driver.type = TTY_DRIVER_TYPE_SERIAL;
		driver.name = "ttyT";
		tty.driver = &driver;
		tty.ops = &fake_ops;
		tty.port = &port;
		port.itty = &tty;
		mutex_init(&tty.atomic_write_lock);
		mutex_init(&tty.throttle_mutex);
		mutex_init(&tty.winsize_mutex);
		init_rwsem(&tty.termios_rwsem);
		init_waitqueue_head(&tty.read_wait);
		init_waitqueue_head(&tty.write_wait);
		spin_lock_init(&tty.flow.lock);
		spin_lock_init(&tty.ctrl.lock);
		tty.termios = tty_std_termios;
		file.f_op = &plain_fops;
		file.f_flags = O_NONBLOCK;

		n_tty_inherit_ops(&ops);
		ASSERT_EQ(ops.open(&tty), 0);
	}

	void TearDown() override { ops.close(&tty); }

	struct n_tty_data *ldata() { return static_cast<struct n_tty_data *>(tty.disc_data); }

	void set_lflag(tcflag_t set, tcflag_t clear = 0)
	{
		struct ktermios old = tty.termios;

		tty.termios.c_lflag = (tty.termios.c_lflag | set) & ~clear;
		ops.set_termios(&tty, &old);
	}

	void set_iflag(tcflag_t set, tcflag_t clear = 0)
	{
		struct ktermios old = tty.termios;

		tty.termios.c_iflag = (tty.termios.c_iflag | set) & ~clear;
		ops.set_termios(&tty, &old);
	}

	size_t type(const std::string &s, const u8 *flags = nullptr)
	{
		return ops.receive_buf2(&tty, (const u8 *)s.data(), flags, s.size());
	}

	// One read request as the tty core makes it: 64-byte calls while the
	// discipline leaves a cookie.
	std::string read(size_t nr, ssize_t *err = nullptr)
	{
		std::string got;
		void *cookie = nullptr;
		ssize_t r = 0;

		do {
			u8 buf[64];
			r = ops.read(&tty, &file, buf, std::min(nr - got.size(), sizeof(buf)), &cookie, got.size());
			if (r < 0)
				break;
			got.append((const char *)buf, r);
		} while (cookie);
		if (err)
			*err = r < 0 ? r : 0;
		return got;
	}
};

// Typed bytes in canonical mode: what one read gets and what was echoed.
TEST_F(NTty, CanonicalEditingTable)
{
	struct Case {
		const char *name;
		std::string typed;
		std::string line;
		std::string echo;
	} cases[] = {
		{ "erase", "ab\x7f" "c\r", "ac\n", "ab\b \bc\r\n" },
		{ "word erase", "foo bar\x17" "baz\n", "foo baz\n", "foo bar\b \b\b \b\b \bbaz\r\n" },
		{ "kill", "xyz\x15q\n", "q\n", "xyz\b \b\b \b\b \bq\r\n" },
		{ "literal next", std::string("\x16\x03\n"), std::string("\x03\n"), "^\b^C\r\n" },
		{ "end of file", "abc\x04", "abc", "abc" },
		{ "control echo", "\x01\n", "\x01\n", "^A\r\n" },
		{ "erase a control character", "a\x01\x7f\n", "a\n", "a^A\b \b\b \b\r\n" },
		{ "erase on an empty line", "\x7f\x7fz\n", "z\n", "z\r\n" },
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		output.clear();
		ops.flush_buffer(&tty);
		EXPECT_EQ(type(c.typed), c.typed.size());
		EXPECT_EQ(read(100), c.line);
		EXPECT_EQ(output, c.echo);
		ssize_t err;
		EXPECT_EQ(read(100, &err), "");
		EXPECT_EQ(err, -EAGAIN) << "nothing more is readable";
	}
}

TEST_F(NTty, EndOfFileAloneGivesAnEmptyReadAndFionreadSkipsMarks)
{
	type("ab\x04\x04");
	unsigned int inq = 99;
	ASSERT_EQ(ops.ioctl(&tty, FIONREAD, (unsigned long)&inq), 0);
	EXPECT_EQ(inq, 2u) << "end-of-file marks are not data";

	ssize_t err;
	EXPECT_EQ(read(100, &err), "ab");
	EXPECT_EQ(err, 0);
	EXPECT_EQ(read(100, &err), "");
	EXPECT_EQ(err, 0) << "an empty line is the end of the file";
	EXPECT_EQ(read(100, &err), "");
	EXPECT_EQ(err, -EAGAIN);
}

TEST_F(NTty, ReadThatEndsBeforeTheEndOfFileMarkConsumesIt)
{
	type("abc\x04");
	ssize_t err;
	EXPECT_EQ(read(3), "abc");
	EXPECT_EQ(read(100, &err), "");
	EXPECT_EQ(err, -EAGAIN) << "no spurious end of file";
}

TEST_F(NTty, LongLineComesInPartsWithItsTerminatorLast)
{
	std::string line(150, 'q');
	type(line + "\n");
	EXPECT_EQ(read(100), line.substr(0, 100));
	EXPECT_EQ(read(100), line.substr(100) + "\n");
}

TEST_F(NTty, SignalCharacters)
{
	struct Case {
		char c;
		int sig;
		const char *echo;
	} cases[] = { { 0x03, SIGINT, "^C" }, { 0x1c, SIGQUIT, "^\\" }, { 0x1a, SIGTSTP, "^Z" } };

	for (const Case &c : cases) {
		SCOPED_TRACE(c.sig);
		signals_sent.clear();
		output.clear();
		type(std::string("pending") + c.c);
		EXPECT_EQ(signals_sent, std::vector<int>{ c.sig });
		EXPECT_EQ(output, c.echo) << "the echo of the pending input is flushed";
		EXPECT_EQ(ldata()->read_head, ldata()->read_tail) << "the input is flushed";
	}

	// NOFLSH keeps the input; without ISIG the byte is data.
	set_lflag(NOFLSH);
	type("kept\x03\n");
	EXPECT_EQ(read(100), "kept\n");
	set_lflag(0, ISIG);
	signals_sent.clear();
	type("\x03\n");
	EXPECT_EQ(read(100), "\x03\n");
	EXPECT_TRUE(signals_sent.empty());
}

TEST_F(NTty, CarriageReturnMapping)
{
	type("a\r");
	EXPECT_EQ(read(100), "a\n");
	set_iflag(IGNCR);
	type("b\r\n");
	EXPECT_EQ(read(100), "b\n");
}

TEST_F(NTty, Utf8EraseRemovesWholeCharacters)
{
	set_iflag(IUTF8);
	output.clear();
	type("a\xc3\xa9\x7f\n");
	EXPECT_EQ(read(100), "a\n");
	EXPECT_EQ(output, "a\xc3\xa9\b \b\r\n") << "one column erased";
	type("x\xc3\xa9\x17\n");
	EXPECT_EQ(read(100), "\n") << "word erase takes the multi-byte letter too";
}

TEST_F(NTty, EraseTabMovesBackToTheTabStop)
{
	tty.termios.c_oflag |= XTABS;
	output.clear();
	type("ab\t\x7f");
	EXPECT_EQ(output, "ab      " + std::string(6, '\b'));
	EXPECT_EQ(ldata()->column, 2u);
}

TEST_F(NTty, FullCanonicalLineStillTakesEraseAndNewline)
{
	set_lflag(0, ECHO);
	EXPECT_EQ(type(std::string(5000, 'x')), 5000u) << "an unterminated line keeps taking characters";
	type("\x7fy\n");
	std::string got = read(8000);
	ASSERT_EQ(got.size(), 4096u) << "the terminated line fills the whole ring";
	EXPECT_EQ(got.substr(4093), "xy\n");
}

TEST_F(NTty, RawModes)
{
	set_lflag(0, ICANON | ECHO | ISIG);
	tty.termios.c_cc[VMIN] = 0;
	tty.termios.c_cc[VTIME] = 0;
	type("ab\x03\x7f");
	EXPECT_EQ(read(100), "ab\x03\x7f");
	ssize_t err;
	EXPECT_EQ(read(100, &err), "");
	EXPECT_EQ(err, 0) << "VMIN 0 and VTIME 0 return at once";
}

TEST_F(NTty, SecretInputIsZeroedAfterReading)
{
	set_lflag(0, ECHO);
	type("secret\n");
	EXPECT_EQ(read(100), "secret\n");
	for (size_t i = 0; i < 7; i++)
		EXPECT_EQ(ldata()->read_buf[i], 0) << i;
}

TEST_F(NTty, ParmrkRoomAndMarking)
{
	set_lflag(0, ICANON | ECHO | ISIG);
	set_iflag(PARMRK | INPCK);
	// Room is a third of the free slots, rounded up, less the one kept free;
	// it is computed again after each accepted piece.
	struct {
		size_t used;
		const char *typed;
		size_t accepted;
	} rooms[] = { { 4093, "zz", 0 }, { 4090, "z", 1 }, { 4090, "zzzz", 3 } };
	for (auto r : rooms) {
		ldata()->read_head = ldata()->commit_head = r.used;
		ldata()->read_tail = 0;
		EXPECT_EQ(type(r.typed), r.accepted) << r.used << " " << r.typed;
	}
	ops.flush_buffer(&tty);

	u8 flags[] = { TTY_NORMAL, TTY_PARITY, TTY_BREAK };
	type("\xff" "pq", flags);
	tty.termios.c_cc[VMIN] = 0;
	EXPECT_EQ(read(100), std::string("\xff\xff\xff\x00p\xff\x00\x00", 8));
}

TEST_F(NTty, StartStopAndAnyCharacterRestart)
{
	type("\x13");
	EXPECT_TRUE(tty.flow.stopped);
	type("\x11");
	EXPECT_FALSE(tty.flow.stopped);
	set_iflag(IXANY);
	type("\x13");
	type("k");
	EXPECT_FALSE(tty.flow.stopped) << "any character restarts output";
}

TEST_F(NTty, PendingDataBecomesALineWhenCanonicalModeComesOn)
{
	set_lflag(0, ICANON);
	type("raw");
	set_lflag(ICANON);
	EXPECT_EQ(read(100), "raw");
}

// Output post-processing of single characters against the room left.
TEST_F(NTty, OutputCharacterRules)
{
	struct Case {
		const char *name;
		tcflag_t oflag;
		unsigned int column;
		unsigned char c;
		int space;
		int used;
		const char *out;
		unsigned int column_after;
	} cases[] = {
		{ "newline needs two bytes", OPOST | ONLCR, 3, '\n', 1, -1, "", 3 },
		{ "newline mapped", OPOST | ONLCR, 3, '\n', 2, 2, "\r\n", 0 },
		{ "tab expanded", OPOST | XTABS, 5, '\t', 8, 3, "   ", 8 },
		{ "tab short of room", OPOST | XTABS, 5, '\t', 2, -1, "", 5 },
		{ "tab kept", OPOST, 5, '\t', 8, 1, "\t", 8 },
		{ "carriage return at column 0", OPOST | ONOCR, 0, '\r', 8, 0, "", 0 },
		{ "carriage return as newline", OPOST | OCRNL, 4, '\r', 8, 1, "\n", 4 },
		{ "upper case", OPOST | OLCUC, 0, 'a', 8, 1, "A", 1 },
		{ "backspace", OPOST, 2, '\b', 8, 1, "\b", 1 },
		{ "no room", OPOST, 0, 'a', 0, -1, "", 0 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		output.clear();
		tty.termios.c_oflag = c.oflag;
		ldata()->column = c.column;
		room = c.space;
		EXPECT_EQ(n_tty_do_output_char(c.c, &tty, c.space), c.used);
		EXPECT_EQ(output, c.out);
		EXPECT_EQ(ldata()->column, c.column_after);
	}
}

TEST_F(NTty, WriteStopsAtTheFirstByteThatDoesNotFit)
{
	room = 3;
	const u8 text[] = "ab\ncd";
	EXPECT_EQ(ops.write(&tty, &file, text, 5), 2) << "the newline needs two bytes of room";
	EXPECT_EQ(output, "ab");
}

TEST_F(NTty, UnprintedEchoesAreDiscardedBeforeTheRingOverruns)
{
	room = 0;
	// Raw mode without ICANON: every byte is echoed and committed in blocks.
	set_lflag(0, ICANON);
	for (int i = 0; i < 40; i++) {
		type(std::string(100, 'e'));
		ops.flush_buffer(&tty);
	}
	EXPECT_LT(ldata()->echo_commit - ldata()->echo_tail, 3808u);
	EXPECT_LE(ldata()->echo_head - ldata()->echo_tail, 4096u);
}

// ---- Settings forms, locked bits, frames and speeds ----

TEST(TtySettings, TermioReplacesOnlyTheLowHalfOfEachFlagWord)
{
	struct ktermios k = tty_std_termios;
	k.c_iflag |= 0xabcd0000;
	k.c_lflag |= EXTPROC;
	struct termio t = {};
	t.c_iflag = 0x1;
	t.c_lflag = ICANON;
	t.c_line = 5;
	t.c_cc[VINTR] = 9;

	tty_merge_termio(&k, &t);
	EXPECT_EQ(k.c_iflag, 0xabcd0001u);
	EXPECT_EQ(k.c_lflag, (tcflag_t)(EXTPROC | ICANON));
	EXPECT_EQ(k.c_cflag, 0u) << "high half of 0x4BF is 0";
	EXPECT_EQ(k.c_line, 5);
	EXPECT_EQ(k.c_cc[VINTR], 9);
	EXPECT_EQ(k.c_cc[VSTART], 0x11) << "characters past the eighth stay";

	struct termio back;
	tty_to_termio(&back, &k);
	EXPECT_EQ(back.c_iflag, 0x1);
}

TEST(TtySettings, LockedBitsKeepTheirOldValue)
{
	struct ktermios old = tty_std_termios, now = tty_std_termios, locked = {};
	old.c_cflag |= ADDRB;
	locked.c_lflag = ECHO;
	locked.c_cc[VERASE] = 1;
	now.c_lflag &= ~(ECHO | ICANON);
	now.c_cc[VERASE] = 8;
	now.c_cc[VKILL] = 1;
	now.c_ospeed = 9600;

	tty_apply_locked(&now, &old, &locked);
	EXPECT_TRUE(now.c_lflag & ECHO);
	EXPECT_FALSE(now.c_lflag & ICANON) << "unlocked bits change";
	EXPECT_EQ(now.c_cc[VERASE], 0x7f);
	EXPECT_EQ(now.c_cc[VKILL], 1);
	EXPECT_TRUE(now.c_cflag & ADDRB) << "the address bit is always kept";
	EXPECT_EQ(now.c_ospeed, 9600u) << "speeds are never locked";
}

TEST(TtySettings, FrameSizes)
{
	struct {
		unsigned int cflag;
		unsigned char bits;
	} cases[] = {
		{ CS7 | PARENB | CSTOPB, 11 }, { CS8, 10 }, { CS5, 7 }, { CS8 | ADDRB, 11 }, { CS6 | PARENB, 9 },
	};
	for (auto c : cases)
		EXPECT_EQ(tty_get_frame_size(c.cflag), c.bits) << std::hex << c.cflag;
}

TEST(TtySpeeds, Decode)
{
	struct {
		tcflag_t cflag;
		speed_t ispeed, ospeed;
		speed_t out, in;
	} cases[] = {
		{ 0xf, 0, 0, 38400, 38400 },
		{ 0x1002, 0, 0, 115200, 115200 },
		{ BOTHER, 0, 100000, 100000, 100000 },
		{ 0xd | (0x1001u << IBSHIFT), 0, 0, 9600, 57600 },
		{ 0xd | (BOTHER << IBSHIFT), 1234, 0, 9600, 1234 },
		{ 0x100f, 0, 0, 4000000, 4000000 },
		{ 0, 0, 0, 0, 0 },
	};
	for (auto c : cases) {
		struct ktermios k = {};
		k.c_cflag = c.cflag;
		k.c_ispeed = c.ispeed;
		k.c_ospeed = c.ospeed;
		EXPECT_EQ(tty_termios_baud_rate(&k), c.out) << std::hex << c.cflag;
		EXPECT_EQ(tty_termios_input_baud_rate(&k), c.in) << std::hex << c.cflag;
	}
}

TEST(TtySpeeds, Encode)
{
	struct {
		const char *name;
		tcflag_t cflag_before;
		speed_t ibaud, obaud;
		tcflag_t codes;
		speed_t ispeed, ospeed;
	} cases[] = {
		{ "exact table speed", 0xf, 115200, 115200, 0x1002, 115200, 115200 },
		{ "within 2 per cent", 0xf, 115000, 115000, 0x1002, 115000, 115000 },
		{ "no code close", 0xf, 100000, 100000, BOTHER, 100000, 100000 },
		{ "hang-up forces input 0", 0xf, 9600, 0, 0, 0, 0 },
		{ "exact speed asked with the other-speed code", BOTHER, 115000, 115000, BOTHER, 115000, 115000 },
		{ "explicit input speed", 0xf | (0xd << IBSHIFT), 9600, 38400, 0xf | (0xd << IBSHIFT), 9600, 38400 },
		{ "input differs, no code", 0xf, 100000, 9600, 0xd | (BOTHER << IBSHIFT), 100000, 9600 },
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.name);
		struct ktermios k = {};
		k.c_cflag = c.cflag_before | CS8 | CREAD;
		tty_termios_encode_baud_rate(&k, c.ibaud, c.obaud);
		EXPECT_EQ(k.c_cflag & (CBAUD | CIBAUD), c.codes) << std::hex << k.c_cflag;
		EXPECT_EQ(k.c_cflag & (CS8 | CREAD), (tcflag_t)(CS8 | CREAD));
		EXPECT_EQ(k.c_ispeed, c.ispeed);
		EXPECT_EQ(k.c_ospeed, c.ospeed);
	}
}

} // namespace

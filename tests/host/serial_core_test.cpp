// Serial-core helpers drivers call: baud-rate choice, divisor, frame and
// FIFO times, console options and output, RS-485 sanitising and received
// character insertion.
#include "kernel_test.h"
#include <telvo/serial_core.h>
#include <telvo/tty_flip.h>

namespace {

struct BaudCase {
	const char *what;
	upf_t flags;
	tcflag_t cbaud;
	bool with_old;
	tcflag_t old_cbaud;
	unsigned int min, max;
	unsigned int result;
	bool cflag_kept;
};

const BaudCase baud_cases[] = {
	{ "B0 reads as 9600", 0, B0, false, 0, 50, 115200, 9600, true },
	{ "B0 never takes the old rate", 0, B0, true, 0xE, 50, 115200, 9600, true },
	{ "38400 means 115200 with SPD_115200", UPF_SPD_115200, B38400, false, 0, 50, 115200, 115200, true },
	{ "38400 means 57600 with SPD_57600", UPF_SPD_57600, B38400, false, 0, 50, 115200, 57600, true },
	{ "38400 means 230400 with SPD_230400", UPF_SPD_230400, B38400, false, 0, 50, 460800, 230400, true },
	{ "38400 means 460800 with SPD_460800", UPF_SPD_460800, B38400, false, 0, 50, 460800, 460800, true },
	{ "custom keeps 38400", UPF_SPD_CUSTOM, B38400, false, 0, 50, 115200, 38400, true },
	{ "alternate above max: the old rate", UPF_SPD_115200, B38400, true, 0xE, 50, 57600, 19200, false },
	{ "alternate above max, no old: max - 1", UPF_SPD_115200, B38400, false, 0, 50, 100000, 99999, false },
	{ "above max, no old: max - 1", 0, 0x1002, false, 0, 50, 10000, 9999, false },
	{ "above max: the old rate", 0, 0x1002, true, 0xD, 50, 38400, 9600, false },
	{ "below min, no old: min + 1", 0, 0x2 /* 75 */, false, 0, 1000, 115200, 1001, false },
	{ "old rate out of range too: no fit", 0, 0x1002, true, 0x1003 /* 230400 */, 50, 10000, 0, false },
};

class BaudRate : public ::testing::TestWithParam<BaudCase> {};

TEST_P(BaudRate, ChoosesTheRateInTwoTries)
{
	const BaudCase &c = GetParam();
	struct uart_port port = {};
	port.flags = c.flags;
	struct ktermios t = {}, old = {};
	t.c_cflag = c.cbaud | CS8 | CREAD;
	old.c_cflag = c.old_cbaud | CS8 | CREAD;
	tcflag_t before = t.c_cflag;

	EXPECT_EQ(uart_get_baud_rate(&port, &t, c.with_old ? &old : nullptr, c.min, c.max), c.result) << c.what;
	EXPECT_EQ(t.c_cflag == before, c.cflag_kept) << c.what;
	if (!c.cflag_kept && c.result)
		EXPECT_EQ(tty_termios_baud_rate(&t), c.result) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, BaudRate, ::testing::ValuesIn(baud_cases));

TEST(BaudRateTest, EveryRateAskedAsB0Gives9600)
{
	for (unsigned int max : { 50u, 9600u, 115200u }) {
		struct uart_port port = {};
		struct ktermios t = {};
		t.c_cflag = B0 | CS8 | CREAD;
		EXPECT_EQ(uart_get_baud_rate(&port, &t, nullptr, 50, max < 9600 ? 9600 : max), 9600u);
		EXPECT_EQ(t.c_cflag, (tcflag_t)(B0 | CS8 | CREAD));
	}
}

// A zero clock fits no rate: 0 comes back, and the users of the rate
// keep their state instead of dividing by it.
TEST(BaudRateTest, NoFitGivesZeroAndItsUsersStaySafe)
{
	struct uart_port port = {};
	struct ktermios t = {};
	t.c_cflag = B9600 | CS8;
	EXPECT_EQ(uart_get_baud_rate(&port, &t, nullptr, 0, 0), 0u);
	port.frame_time = 1234;
	uart_update_timeout(&port, CS8, 0);
	EXPECT_EQ(port.frame_time, 1234u);
	EXPECT_EQ(uart_get_divisor(&port, 0), 0u);
}

TEST(SerialTiming, DivisorFrameAndFifoTimes)
{
	struct uart_port port = {};
	port.uartclk = 1843200;
	struct {
		unsigned int baud, divisor;
	} divs[] = { { 115200, 1 }, { 57600, 2 }, { 9600, 12 }, { 300, 384 }, { 76800, 2 } };
	for (auto d : divs)
		EXPECT_EQ(uart_get_divisor(&port, d.baud), d.divisor) << d.baud;
	port.flags = UPF_SPD_CUSTOM;
	port.custom_divisor = 77;
	EXPECT_EQ(uart_get_divisor(&port, 38400), 77u);
	EXPECT_EQ(uart_get_divisor(&port, 9600), 12u);

	struct {
		tcflag_t cflag;
		unsigned int baud, ns;
	} frames[] = {
		{ CS8, 115200, 86806 },
		{ CS8, 9600, 1041667 },
		{ CS7 | PARENB | CSTOPB, 9600, 1145834 },
		{ CS5, 300, 23333334 },
	};
	for (auto f : frames) {
		uart_update_timeout(&port, f.cflag, f.baud);
		EXPECT_EQ(port.frame_time, f.ns) << f.baud;
	}
	port.frame_time = 1041667;
	port.fifosize = 16;
	EXPECT_EQ(uart_fifo_timeout(&port), nsecs_to_jiffies(16ULL * 1041667 + 20000000));
	port.fifosize = 0;
	port.frame_time = 0;
	EXPECT_EQ(uart_fifo_timeout(&port), nsecs_to_jiffies(20000000));
	EXPECT_EQ(uart_poll_timeout(&port), 1u);
}

TEST(SerialConsole, OptionsParse)
{
	struct {
		const char *text;
		int baud, parity, bits, flow;
	} cases[] = {
		{ "9600e7", 9600, 'e', 7, '-' },
		{ "19200", 19200, '-', -1, '-' },
		{ "115200n8r", 115200, 'n', 8, 'r' },
		{ "", 0, '-', -1, '-' },
		{ "o", 0, 'o', -1, '-' },
	};
	for (auto c : cases) {
		int baud = -1, parity = '-', bits = -1, flow = '-';
		uart_parse_options(c.text, &baud, &parity, &bits, &flow);
		EXPECT_EQ(baud, c.baud) << c.text;
		EXPECT_EQ(parity, c.parity) << c.text;
		EXPECT_EQ(bits, c.bits) << c.text;
		EXPECT_EQ(flow, c.flow) << c.text;
	}
}

std::string console_out;
void record_char(struct uart_port *, unsigned char ch)
{
	console_out += (char)ch;
}

TEST(SerialConsole, WriteTurnsLineFeedsIntoCrLf)
{
	struct uart_port port = {};
	console_out.clear();
	uart_console_write(&port, "a\nb\n\n", 5, record_char);
	EXPECT_EQ(console_out, "a\r\nb\r\n\r\n");
	console_out.clear();
	uart_console_write(&port, "x", 0, record_char);
	EXPECT_EQ(console_out, "");
}

TEST(SerialConsole, GetConsoleChoosesAUsablePort)
{
	struct uart_port ports[3] = {};
	struct console co = {};
	ports[2].iobase = 0x3f8;
	co.index = 0;
	EXPECT_EQ(uart_get_console(ports, 3, &co), &ports[2]);
	EXPECT_EQ(co.index, 2);
	co.index = -1;
	EXPECT_EQ(uart_get_console(ports, 3, &co), &ports[2]);
	ports[1].membase = (unsigned char *)0x1000;
	co.index = 1;
	EXPECT_EQ(uart_get_console(ports, 3, &co), &ports[1]);
	// No usable port: none, and the index stays.
	struct uart_port none[2] = {};
	co.index = 1;
	EXPECT_EQ(uart_get_console(none, 2, &co), nullptr);
	EXPECT_EQ(co.index, 1);
}

struct Rs485Case {
	const char *what;
	u32 supported;
	u32 before_supported, after_supported;
	u32 flags, before, after;
	u32 want_flags, want_before, want_after;
};

const Rs485Case rs485_cases[] = {
	{ "both polarities: RTS_ON_SEND", 0x7, 1, 1, 0x7, 0, 0, 0x3, 0, 0 },
	{ "no polarity: RTS_ON_SEND", 0x7, 1, 1, 0x1, 0, 0, 0x3, 0, 0 },
	{ "no RTS_ON_SEND support: RTS_AFTER_SEND", 0x5, 1, 1, 0x1, 0, 0, 0x5, 0, 0 },
	{ "unsupported flags dropped", 0x3, 1, 1, 0x1 | 0x2 | 0x10 | 0x20, 0, 0, 0x3, 0, 0 },
	{ "delays clamped to 100 ms", 0x3, 1, 1, 0x3, 500, 101, 0x3, 100, 100 },
	{ "delays kept below the limit", 0x3, 1, 1, 0x3, 100, 7, 0x3, 100, 7 },
	{ "unsupported delays zeroed", 0x3, 0, 0, 0x3, 5, 6, 0x3, 0, 0 },
	{ "not enabled: all cleared", 0x7, 1, 1, 0x2, 5, 6, 0, 0, 0 },
};

class Rs485 : public ::testing::TestWithParam<Rs485Case> {};

TEST_P(Rs485, Sanitises)
{
	const Rs485Case &c = GetParam();
	struct uart_port port = {};
	port.name = "ttyT0";
	port.rs485_supported.flags = c.supported;
	port.rs485_supported.delay_rts_before_send = c.before_supported;
	port.rs485_supported.delay_rts_after_send = c.after_supported;
	struct serial_rs485 r = {};
	r.flags = c.flags;
	r.delay_rts_before_send = c.before;
	r.delay_rts_after_send = c.after;
	r.addr_recv = 5;
	r.padding1[2] = 9;
	uart_sanitize_serial_rs485(&port, &r);
	EXPECT_EQ(r.flags, c.want_flags) << c.what;
	EXPECT_EQ(r.delay_rts_before_send, c.want_before) << c.what;
	EXPECT_EQ(r.delay_rts_after_send, c.want_after) << c.what;
	EXPECT_EQ(r.padding1[2], 0u) << c.what;
	EXPECT_EQ(r.addr_recv, c.want_flags ? 5 : 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, Rs485, ::testing::ValuesIn(rs485_cases));

// uart_insert_char on a line's flip buffer.
struct InsertCase {
	const char *what;
	unsigned int ignore, status;
	std::vector<std::pair<u8, u8>> want; // characters and flags
	unsigned int buf_overrun;
};

TEST(SerialReceive, InsertCharTable)
{
	const unsigned int OE = 0x2, PE = 0x4;
	const InsertCase cases[] = {
		{ "plain", 0, 0, { { 'z', TTY_PARITY } }, 0 },
		{ "overrun adds a 0", 0, OE, { { 'z', TTY_PARITY }, { 0, TTY_OVERRUN } }, 0 },
		{ "ignored parity dropped, overrun reported", PE, PE | OE, { { 0, TTY_OVERRUN } }, 0 },
		{ "both ignored", PE | OE, PE | OE, {}, 0 },
		{ "ignored overrun alone", OE, OE, { { 'z', TTY_PARITY } }, 0 },
	};
	for (const auto &c : cases) {
		struct uart_state state = {};
		struct uart_port port = {};
		tty_port_init(&state.port);
		port.state = &state;
		port.ignore_status_mask = c.ignore;
		uart_insert_char(&port, c.status, OE, 'z', TTY_PARITY);
		std::vector<std::pair<u8, u8>> got;
		for (struct tty_buffer *b = state.port.buf.head; b; b = b->next)
			for (size_t i = b->read; i < b->used; i++)
				got.push_back({ *char_buf_ptr(b, i),
						(b->flags & TTYB_NORMAL) ? (u8)TTY_NORMAL : *flag_buf_ptr(b, i) });
		EXPECT_EQ(got, c.want) << c.what;
		EXPECT_EQ(port.icount.buf_overrun, c.buf_overrun) << c.what;
		tty_port_destroy(&state.port);
	}
}

} // namespace

// The PL011 driver against a register model of the UART: divisors, line
// control, status masks, FIFO depths, console options, the interrupt
// handler's receive and transmit paths, bounded console waits and the
// port checks. The test plays the serial core around the driver.
#include "kernel_test.h"
#include <deque>
#include <string>
#include <vector>
#include <telvo/amba/serial.h>
#include <telvo/amba/bus.h>
#include <telvo/termios.h>
#include <telvo/errno.h>
#include "io_host.h"

namespace {

// The UART: registers by offset, a receive FIFO and what was sent.
struct FakeUart {
	u32 regs[0x200 / 4] = {};
	std::deque<u32> rx;	  // data words, error bits included
	std::string tx;		  // characters written to the data register
	int tx_room = 1 << 30;	  // FIFO places left; 0 keeps the full flag set
	bool stuck_busy = false;  // the busy flag never clears
	u32 ris_extra = 0;	  // raw interrupt bits that never clear
	std::vector<std::pair<unsigned, u32>> writes; // (offset, value) in order
	int ris_reads = 0;

	u32 fr() const
	{
		u32 fr = 0;
		if (rx.empty())
			fr |= UART01x_FR_RXFE;
		if (tx_room <= 0)
			fr |= UART01x_FR_TXFF;
		if (stuck_busy)
			fr |= UART01x_FR_BUSY;
		return fr;
	}
	u32 ris() const { return (rx.empty() ? 0 : UART011_RXIS) | ris_extra; }
};

FakeUart *uart;
alignas(8) unsigned char window[0x200];

u32 fake_read(struct host_io_device *, unsigned long off, int width)
{
	switch (off) {
	case 0x00: {
		if (uart->rx.empty())
			return 0;
		u32 v = uart->rx.front();
		uart->rx.pop_front();
		return v;
	}
	case 0x18:
		return uart->fr();
	case 0x3c:
		uart->ris_reads++;
		return uart->ris();
	default:
		return uart->regs[off / 4];
	}
}

void fake_write(struct host_io_device *, unsigned long off, u32 v, int width)
{
	uart->writes.emplace_back((unsigned)off, v);
	if (off == 0x00) {
		uart->tx += (char)v;
		uart->tx_room--;
		return;
	}
	uart->regs[off / 4] = v;
}

struct host_io_device fake_dev = { (unsigned long)window, sizeof(window), fake_read, fake_write };

// What the played serial core saw.
struct Inserted {
	unsigned int status, overrun, ch, flag;
};
std::vector<Inserted> inserted;
int breaks_offered, break_consumes, wakeups, pushes;
unsigned int next_baud;
struct {
	int baud, parity, bits, flow;
} options_set;

} // namespace

extern "C" {
void uart_insert_char(struct uart_port *port, unsigned int status, unsigned int overrun, unsigned int ch,
		      unsigned int flag)
{
	inserted.push_back({ status, overrun, ch, flag });
}
bool uart_handle_break(struct uart_port *port)
{
	breaks_offered++;
	return break_consumes;
}
bool uart_handle_sysrq_char(struct uart_port *port, unsigned int ch) { return false; }
void uart_write_wakeup(struct uart_port *port) { wakeups++; }
void tty_flip_buffer_push(struct tty_port *port) { pushes++; }
void uart_handle_dcd_change(struct uart_port *port, bool active) {}
void uart_handle_cts_change(struct uart_port *port, bool active) {}
unsigned int uart_get_baud_rate(struct uart_port *port, struct ktermios *termios, const struct ktermios *old,
				unsigned int min, unsigned int max)
{
	return next_baud;
}
void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud)
{
	port->frame_time = (unsigned int)(10ull * 1000000000ull / baud);
}
void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
			void (*putchar)(struct uart_port *, unsigned char))
{
	for (unsigned int i = 0; i < count; i++)
		putchar(port, (unsigned char)s[i]);
}
void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow) {}
// Registration is not exercised here.
int uart_register_driver(struct uart_driver *drv) { return -ENOSYS; }
void uart_unregister_driver(struct uart_driver *drv) {}
int uart_add_one_port(struct uart_driver *drv, struct uart_port *port) { return -ENOSYS; }
int uart_remove_one_port(struct uart_driver *drv, struct uart_port *port) { return 0; }
int uart_suspend_port(struct uart_driver *drv, struct uart_port *port) { return 0; }
int uart_resume_port(struct uart_driver *drv, struct uart_port *port) { return 0; }
int uart_get_rs485_mode(struct uart_port *port) { return 0; }
struct tty_driver *uart_console_device(struct console *co, int *index) { return nullptr; }
int uart_parse_earlycon(char *p, unsigned char *iotype, resource_size_t *addr, char **options) { return -EINVAL; }
int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity, int bits, int flow)
{
	options_set = { baud, parity, bits, flow };
	return 0;
}
}

namespace {

struct Pl011 : ::testing::Test {
	FakeUart hw;
	struct uart_amba_port uap = {};
	struct uart_state state = {};
	char ring[XMIT_RING_SIZE];

	void SetUp() override
	{
		uart = &hw;
		host_io_dev = &fake_dev;
		inserted.clear();
		breaks_offered = break_consumes = wakeups = pushes = 0;
		options_set = {};
		use(&vendor_arm, 16);
	}
	void TearDown() override
	{
		host_io_dev = nullptr;
		for (auto &p : amba_ports)
			p = nullptr;
	}
	void use(const struct vendor_data *v, unsigned int fifosize)
	{
		uap = {};
		spin_lock_init(&uap.port.lock);
		uap.vendor = v;
		uap.reg_offset = v->reg_offset;
		uap.fifosize = uap.port.fifosize = fifosize;
		uap.port.membase = window;
		uap.port.iotype = v->access_32b ? IOKIND_MEM32 : IOKIND_MEM8;
		uap.port.uartclk = 24000000;
		uap.port.read_status_mask = UART011_DR_OE | 255;
		uap.port.state = &state;
		uap.port.type = 32;
		state.xmit.buf = ring;
		state.xmit.head = state.xmit.tail = 0;
	}
	void queue_tx(const std::string &s)
	{
		for (char c : s) {
			ring[state.xmit.head] = c;
			state.xmit.head = (state.xmit.head + 1) & (XMIT_RING_SIZE - 1);
		}
	}
	// The handler's drain runs under the port lock, which it drops around SysRq.
	int drain()
	{
		spin_lock(&uap.port.lock);
		int n = pl011_fifo_to_tty(&uap);
		spin_unlock(&uap.port.lock);
		return n;
	}
	u32 reg(unsigned int off) const { return hw.regs[off / 4]; }
	std::vector<unsigned> written_offsets(std::initializer_list<unsigned> of_interest) const
	{
		std::vector<unsigned> out;
		for (auto &w : hw.writes)
			for (unsigned o : of_interest)
				if (w.first == o)
					out.push_back(w.first);
		return out;
	}
};

TEST_F(Pl011, DivisorsAndOversampling)
{
	struct Case {
		const struct vendor_data *vendor;
		unsigned int clk, baud;
		u32 ibrd, fbrd;
		bool ovsfact;
	} const cases[] = {
		{ &vendor_arm, 24000000, 115200, 13, 1, false },
		{ &vendor_arm, 24000000, 38400, 39, 4, false },
		{ &vendor_arm, 24000000, 9600, 156, 16, false },
		// ST at 48 MHz: 64 -> 63 without oversampling, 118 kept, 110 -> 108.
		{ &vendor_st, 48000000, 3000000, 0, 63, false },
		{ &vendor_st, 48000000, 3250000, 1, 118 - 64, true },
		{ &vendor_st, 48000000, 3500000, 1, 108 - 64, true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.baud);
		use(c.vendor, 16);
		uap.port.uartclk = c.clk;
		hw.regs[0x30 / 4] = c.ovsfact ? 0 : ST_UART011_CR_OVSFACT;
		next_baud = c.baud;
		struct ktermios t = {};
		t.c_cflag = CS8 | CREAD | CLOCAL;
		pl011_set_termios(&uap.port, &t, nullptr);
		EXPECT_EQ(reg(0x24), c.ibrd);
		EXPECT_EQ(reg(0x28), c.fbrd);
		if (c.vendor->oversampling)
			EXPECT_EQ((reg(0x30) & ST_UART011_CR_OVSFACT) != 0, c.ovsfact);
	}
}

TEST_F(Pl011, SettingsWriteDivisorsThenLineControlThenControl)
{
	next_baud = 115200;
	struct ktermios t = {};
	t.c_cflag = CS8 | CREAD | CLOCAL;
	pl011_set_termios(&uap.port, &t, nullptr);
	EXPECT_EQ(written_offsets({ 0x28, 0x24, 0x2c, 0x30 }), (std::vector<unsigned>{ 0x28, 0x24, 0x2c, 0x30 }));

	// The ST cell's two line-control registers, with the pause between.
	use(&vendor_st, 64);
	hw.writes.clear();
	pl011_set_termios(&uap.port, &t, nullptr);
	EXPECT_EQ(written_offsets({ 0x1c, 0x2c, 0x40 }),
		  (std::vector<unsigned>{ 0x1c, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x2c }));

	// No rate fits: the divisors stay, nothing divides by zero.
	use(&vendor_arm, 16);
	hw.regs[0x24 / 4] = 13;
	hw.regs[0x28 / 4] = 1;
	hw.writes.clear();
	next_baud = 0;
	pl011_set_termios(&uap.port, &t, nullptr);
	EXPECT_EQ(reg(0x24), 13u);
	EXPECT_EQ(reg(0x28), 1u);
	EXPECT_TRUE(written_offsets({ 0x24, 0x28 }).empty());
}

TEST_F(Pl011, LineControlFromSettings)
{
	struct Case {
		unsigned int cflag, fifosize, lcr_h;
	} const cases[] = {
		{ CS7 | PARENB | PARODD, 16, 0x52 },
		{ CS5, 16, 0x10 },
		{ CS5, 1, 0x00 },
		{ CS6 | CSTOPB, 32, 0x38 },
		{ CS8 | PARENB, 16, 0x76 },
		{ CS8 | PARENB | PARODD | 0x40000000u, 16, 0xf2 }, // mark/space parity
		{ CS8 | 0x40000000u, 16, 0x70 }, // stick parity needs parity
	};
	for (const auto &c : cases)
		EXPECT_EQ(pl011_lcr_h(c.cflag, c.fifosize), c.lcr_h) << std::hex << c.cflag;
}

TEST_F(Pl011, StatusMasks)
{
	struct Case {
		unsigned int iflag, cflag, read_mask, ignore_mask;
	} const cases[] = {
		{ 0, CREAD, 0x8ff, 0 },
		{ INPCK, CREAD, 0xbff, 0 },
		{ BRKINT, CREAD, 0xcff, 0 },
		{ PARMRK, CREAD, 0xcff, 0 },
		{ IGNPAR, CREAD, 0x8ff, 0x300 },
		{ IGNBRK, CREAD, 0xcff, 0x400 },
		{ IGNBRK | IGNPAR, CREAD, 0xcff, 0xf00 },
		{ 0, 0, 0x8ff, 0x10000 },
	};
	for (const auto &c : cases) {
		struct ktermios t = {};
		t.c_iflag = c.iflag;
		t.c_cflag = c.cflag;
		pl011_setup_status_masks(&uap.port, &t);
		EXPECT_EQ(uap.port.read_status_mask, c.read_mask) << std::hex << c.iflag;
		EXPECT_EQ(uap.port.ignore_status_mask, c.ignore_mask) << std::hex << c.iflag;
	}
}

TEST_F(Pl011, FifoDepthByRevision)
{
	struct amba_device dev = {};
	dev.periphid = 0x00241011;
	EXPECT_EQ(get_fifosize_arm(&dev), 16u);
	dev.periphid = 0x00341011;
	EXPECT_EQ(get_fifosize_arm(&dev), 32u);
	EXPECT_EQ(get_fifosize_st(&dev), 64u);
	EXPECT_EQ(vendor_sbsa.get_fifosize, nullptr);
}

TEST_F(Pl011, ConsoleOptionsFromRegisters)
{
	struct Case {
		const struct vendor_data *vendor;
		u32 cr, lcr_h, ibrd, fbrd;
		int baud, parity, bits;
	} const cases[] = {
		{ &vendor_arm, 0, 0x70, 13, 1, 38400, 'x', 0 }, // disabled: untouched
		{ &vendor_arm, UART01x_CR_UARTEN, 0x70, 13, 1, 115246, 'n', 8 },
		{ &vendor_arm, UART01x_CR_UARTEN, 0x56, 13, 1, 115246, 'e', 7 },
		{ &vendor_arm, UART01x_CR_UARTEN, 0x72, 13, 1, 115246, 'o', 8 },
		{ &vendor_arm, UART01x_CR_UARTEN, 0x70, 0, 0, 38400, 'n', 8 }, // zero divisors
		{ &vendor_st, UART01x_CR_UARTEN | ST_UART011_CR_OVSFACT, 0x70, 13, 1, 230492, 'n', 8 },
	};
	for (const auto &c : cases) {
		use(c.vendor, 16);
		hw.regs[0x30 / 4] = c.cr;
		hw.regs[0x2c / 4] = c.lcr_h;
		hw.regs[0x24 / 4] = c.ibrd;
		hw.regs[0x28 / 4] = c.fbrd;
		int baud = 38400, parity = 'x', bits = 0;
		pl011_console_get_options(&uap, &baud, &parity, &bits);
		EXPECT_EQ(baud, c.baud);
		EXPECT_EQ(parity, c.parity);
		EXPECT_EQ(bits, c.bits);
	}
}

TEST_F(Pl011, ConsoleSetupIndexAndFixedRate)
{
	struct console co = {};
	co.index = 20; // out of range: line 0
	EXPECT_EQ(pl011_console_setup(&co, nullptr), -ENODEV);
	EXPECT_EQ(co.index, 0);

	amba_ports[0] = &uap;
	uap.clk = nullptr;
	EXPECT_EQ(pl011_console_setup(&co, nullptr), 0);
	EXPECT_EQ(options_set.baud, 38400);

	use(&vendor_sbsa, 32);
	uap.fixed_baud = 115200;
	char opts[] = "9600";
	EXPECT_EQ(pl011_console_setup(&co, opts), 0);
	EXPECT_EQ(options_set.baud, 115200);

	char name[] = "uart";
	EXPECT_EQ(pl011_console_match(&co, name, 0, opts), -ENODEV);
}

TEST_F(Pl011, ReceiveDrainsAtMost256AndReportsErrors)
{
	for (int i = 0; i < 300; i++)
		hw.rx.push_back('a' + i % 26);
	EXPECT_EQ(drain(), 256);
	EXPECT_EQ(hw.rx.size(), 44u);
	EXPECT_EQ(uap.port.icount.rx, 256u);
	ASSERT_EQ(inserted.size(), 256u);
	// Every character carries the received bit, so CREAD off drops it.
	EXPECT_EQ(inserted[0].status, 0x10000u | 'a');
	EXPECT_EQ(inserted[0].flag, (unsigned)TTY_NORMAL);

	hw.rx.clear();
	inserted.clear();
	uap.port.read_status_mask |= UART_DR_ERROR;
	hw.rx = { 'p' | UART011_DR_PE, 'f' | UART011_DR_FE, 'o' | UART011_DR_OE, 0 | UART011_DR_BE | UART011_DR_FE };
	EXPECT_EQ(drain(), 4);
	ASSERT_EQ(inserted.size(), 4u);
	EXPECT_EQ(inserted[0].flag, (unsigned)TTY_PARITY);
	EXPECT_EQ(inserted[1].flag, (unsigned)TTY_FRAME);
	// An overrun is passed on with its mask; the core adds the extra 0.
	EXPECT_EQ(inserted[2].flag, (unsigned)TTY_NORMAL);
	EXPECT_EQ(inserted[2].status & UART011_DR_OE, (unsigned)UART011_DR_OE);
	EXPECT_EQ(inserted[2].overrun, (unsigned)UART011_DR_OE);
	// A break drops the framing error that comes with it.
	EXPECT_EQ(inserted[3].flag, (unsigned)TTY_BREAK);
	EXPECT_EQ(breaks_offered, 1);
	EXPECT_EQ(uap.port.icount.parity, 1u);
	EXPECT_EQ(uap.port.icount.frame, 1u);
	EXPECT_EQ(uap.port.icount.overrun, 1u);
	EXPECT_EQ(uap.port.icount.brk, 1u);

	// A break the core takes (the SysRq window) is not a character.
	inserted.clear();
	break_consumes = 1;
	hw.rx = { UART011_DR_BE };
	EXPECT_EQ(drain(), 1);
	EXPECT_TRUE(inserted.empty());
	EXPECT_EQ(breaks_offered, 2);
}

TEST_F(Pl011, HandlerClearsOnlyOtherCausesAndIsBounded)
{
	// Nothing enabled is pending: not ours.
	hw.rx.push_back('x');
	uap.im = 0;
	EXPECT_EQ(pl011_int(0, &uap), IRQ_NONE);

	uap.im = UART011_RXIM | UART011_RTIM | UART011_TXIM | UART011_MODEM_IM | UART011_OEIS;
	hw.ris_extra = UART011_OEIS;
	hw.writes.clear();
	EXPECT_EQ(pl011_int(0, &uap), IRQ_HANDLED);
	EXPECT_EQ(pushes, 1);
	EXPECT_TRUE(hw.rx.empty());
	int icr_writes = 0;
	for (auto &w : hw.writes) {
		if (w.first != 0x44)
			continue;
		icr_writes++;
		EXPECT_EQ(w.second & (UART011_TXIS | UART011_RXIS | UART011_RTIS), 0u);
	}
	// A cause that never clears ends after 257 passes.
	EXPECT_EQ(icr_writes, 257);
	EXPECT_EQ(hw.ris_reads, 1 + 1 + 256);
}

TEST_F(Pl011, TransmitBudgetAndFill)
{
	queue_tx(std::string(100, 'z'));
	uap.port.x_char = 'X';
	// In interrupt mode half the FIFO, the high-priority character first.
	EXPECT_TRUE(pl011_tx_chars(&uap, true));
	EXPECT_EQ(hw.tx, "X" + std::string(7, 'z'));
	EXPECT_EQ(uap.port.x_char, 0);
	EXPECT_EQ(wakeups, 1); // fewer than 256 queued

	// Outside interrupts it fills until the FIFO is full.
	hw.tx.clear();
	hw.tx_room = 5;
	EXPECT_TRUE(pl011_tx_chars(&uap, false));
	EXPECT_EQ(hw.tx, std::string(5, 'z'));

	// The rest goes out; an empty ring stops the transmit interrupt.
	hw.tx.clear();
	hw.tx_room = 1 << 30;
	uap.im = UART011_TXIM;
	EXPECT_FALSE(pl011_tx_chars(&uap, false));
	EXPECT_EQ(hw.tx.size(), 100u - 7 - 5);
	EXPECT_EQ(uap.im & UART011_TXIM, 0u);
	EXPECT_EQ(reg(0x38), uap.im);
}

TEST_F(Pl011, ConsoleWaitsAreBounded)
{
	struct console co = {};
	co.index = 0;
	amba_ports[0] = &uap;
	hw.regs[0x30 / 4] = UART011_CR_CTSEN | UART011_CR_RXE;
	long dropped = atomic_long_read(&pl011_console_dropped);

	pl011_console_write(&co, "hello", 5);
	EXPECT_EQ(hw.tx, "hello");
	// Written with flow control off and the transmitter on, then restored.
	EXPECT_EQ(reg(0x30), (u32)(UART011_CR_CTSEN | UART011_CR_RXE));

	// A UART that never takes a character loses the message, but the
	// writer comes back.
	hw.tx.clear();
	hw.tx_room = 0;
	pl011_console_write(&co, "stuck", 5);
	EXPECT_EQ(hw.tx, "");
	EXPECT_EQ(atomic_long_read(&pl011_console_dropped) - dropped, 5);
	EXPECT_EQ(reg(0x30), (u32)(UART011_CR_CTSEN | UART011_CR_RXE));

	// Neither does a busy flag that never clears hold it.
	hw.tx_room = 1 << 30;
	hw.stuck_busy = true;
	pl011_console_write(&co, "ok", 2);
	EXPECT_EQ(hw.tx, "ok");

	// The early console gives up as well.
	struct uart_port early = {};
	early.membase = window;
	hw.tx_room = 0;
	long early_dropped = atomic_long_read(&pl011_early_dropped);
	pl011_putc(&early, 'e');
	EXPECT_EQ(atomic_long_read(&pl011_early_dropped) - early_dropped, 1);
}

TEST_F(Pl011, VerifyPortRefusesBadRequests)
{
	uap.port.mapbase = 0x9000000;
	struct Case {
		int type, irq, baud_base;
		unsigned long iomem;
		int result;
	} const cases[] = {
		{ 32, 1, 9600, 0x9000000, 0 },
		{ 0, 1, 115200, 0x9000000, 0 },
		{ 5, 1, 9600, 0x9000000, -EINVAL },
		{ 32, 1, 9599, 0x9000000, -EINVAL },
		{ 32, 1, 9600, 0x9001000, -EINVAL },
		{ 32, -1, 9600, 0x9000000, -EINVAL },
	};
	for (const auto &c : cases) {
		struct serial_struct ser = {};
		ser.type = c.type;
		ser.irq = c.irq;
		ser.baud_base = c.baud_base;
		ser.iomem_base = (unsigned char *)c.iomem;
		EXPECT_EQ(pl011_verify_port(&uap.port, &ser), c.result) << c.type << " " << c.baud_base;
	}
}

} // namespace

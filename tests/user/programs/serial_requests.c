/*
 * Serial requests from user space on ttyFK1, the fake UART of the test
 * image: serial info and its permission rules, modem lines, the line
 * status, counters, RS-485 settings, reconfiguration with two openers and
 * bad pointers.
 */
#include <string.h>
#include "telvo.h"

#define TIOCMGET 0x5415
#define TIOCMBIS 0x5416
#define TIOCMBIC 0x5417
#define TIOCMSET 0x5418
#define TIOCGSERIAL 0x541E
#define TIOCSSERIAL 0x541F
#define TIOCGRS485 0x542E
#define TIOCSRS485 0x542F
#define TIOCSERCONFIG 0x5453
#define TIOCSERGETLSR 0x5459
#define TIOCGICOUNT 0x545D
#define TIOCM_DTR 0x002
#define TIOCM_RTS 0x004
#define TIOCM_CTS 0x020
#define TIOCM_CAR 0x040
#define TIOCM_DSR 0x100
#define SER_RS485_ENABLED 0x1
#define SER_RS485_RTS_ON_SEND 0x2
#define SER_RS485_ADDR_RECV 0x80
#define CAP_SYS_ADMIN_BIT 21

struct k_serial {
	int type, line;
	unsigned int port;
	int irq, flags, xmit_fifo_size, custom_divisor, baud_base;
	unsigned short close_delay;
	char io_type, reserved_char;
	int hub6;
	unsigned short closing_wait, closing_wait2;
	unsigned char *iomem_base;
	unsigned short iomem_reg_shift;
	unsigned int port_high;
	unsigned long iomap_base;
};
_Static_assert(sizeof(struct k_serial) == 60, "serial_struct layout");

struct k_rs485 {
	unsigned int flags, delay_rts_before_send, delay_rts_after_send;
	unsigned char addr_recv, addr_dest, padding0[2];
	unsigned int padding1[4];
};
_Static_assert(sizeof(struct k_rs485) == 32, "serial_rs485 layout");

struct cap_header {
	unsigned int version;
	int pid;
};
struct cap_data {
	unsigned int effective, permitted, inheritable;
};

static long open_line(void)
{
	return sys3(open, "/ktest/ttyFK1", O_RDWR | O_NOCTTY | O_NONBLOCK, 0);
}

static void serial_info(long fd, struct k_serial *orig)
{
	memset(orig, 0, sizeof(*orig));
	CHECK_EQ(sys3(ioctl, fd, TIOCGSERIAL, orig), 0, "TIOCGSERIAL");
	CHECK_EQ(orig->type, 99, "type of the model");
	CHECK_EQ(orig->line, 1, "line");
	CHECK_EQ(orig->baud_base, 115200, "baud_base is uartclk / 16");
	CHECK_EQ(orig->xmit_fifo_size, 16, "FIFO size");
	CHECK_EQ(orig->io_type, 3, "32-bit memory access");
	CHECK_EQ((unsigned long)orig->iomem_base, 0x1c0f0000ul, "register address");
	CHECK_EQ(orig->closing_wait, 3000, "closing wait in hundredths");
}

static void unprivileged(long fd, const struct k_serial *orig)
{
	long pid = sys0(fork);
	if (pid == 0) {
		struct cap_header h = { 0x20080522, 0 };
		struct cap_data d[2];
		long failed = 0;
		if (sys2(capget, &h, d) != 0)
			sys1(exit, 100);
		d[0].effective &= ~(1u << CAP_SYS_ADMIN_BIT);
		d[0].permitted &= ~(1u << CAP_SYS_ADMIN_BIT);
		if (sys2(capset, &h, d) != 0)
			sys1(exit, 101);
		struct k_serial s = *orig;
		s.flags ^= 1 << 13;
		s.custom_divisor = 7;
		failed += sys3(ioctl, fd, TIOCSSERIAL, &s) != 0;
		s = *orig;
		s.irq = orig->irq + 1;
		failed += (sys3(ioctl, fd, TIOCSSERIAL, &s) != -EPERM) << 1;
		s = *orig;
		s.flags ^= 1 << 14;
		failed += (sys3(ioctl, fd, TIOCSSERIAL, &s) != -EPERM) << 2;
		failed += (sys3(ioctl, fd, TIOCSERCONFIG, 0) != -EPERM) << 3;
		sys1(exit, failed);
	}
	int status = -1;
	CHECK_EQ(sys4(wait4, pid, &status, 0, 0), pid, "wait for the unprivileged child");
	CHECK_EQ(status, 0, "user bits and custom_divisor pass, irq and other flags give EPERM");
	struct k_serial now;
	CHECK_EQ(sys3(ioctl, fd, TIOCGSERIAL, &now), 0, "TIOCGSERIAL after the user's change");
	CHECK_EQ(now.flags, orig->flags ^ (1 << 13), "bit 13 changed");
	CHECK_EQ(now.custom_divisor, 7, "custom_divisor changed");
}

static void privileged(long fd, const struct k_serial *orig)
{
	static const int bad_bases[] = { 0, 9599, 0x10000001 };
	for (unsigned i = 0; i < sizeof(bad_bases) / sizeof(bad_bases[0]); i++) {
		struct k_serial s = *orig;
		s.baud_base = bad_bases[i];
		CHECK_EQ(sys3(ioctl, fd, TIOCSSERIAL, &s), -EINVAL, "a bad baud_base is refused");
	}
	struct k_serial now;
	CHECK_EQ(sys3(ioctl, fd, TIOCGSERIAL, &now), 0, "TIOCGSERIAL after the refusals");
	CHECK_EQ(now.baud_base, 115200, "baud_base unchanged");
	CHECK_EQ(sys3(ioctl, fd, TIOCSSERIAL, orig), 0, "root restores the settings");
}

static void modem_lines(long fd)
{
	int bits = TIOCM_DTR | TIOCM_RTS;
	CHECK_EQ(sys3(ioctl, fd, TIOCMSET, &bits), 0, "TIOCMSET");
	int got = 0;
	CHECK_EQ(sys3(ioctl, fd, TIOCMGET, &got), 0, "TIOCMGET");
	CHECK_EQ(got, TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR, "outputs and the model's inputs");
	bits = TIOCM_RTS;
	CHECK_EQ(sys3(ioctl, fd, TIOCMBIC, &bits), 0, "TIOCMBIC");
	CHECK_EQ(sys3(ioctl, fd, TIOCMGET, &got), 0, "TIOCMGET");
	CHECK_EQ(got & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR, "RTS cleared");
	CHECK_EQ(sys3(ioctl, fd, TIOCMBIS, &bits), 0, "TIOCMBIS");
	CHECK_EQ(sys3(ioctl, fd, TIOCMGET, &got), 0, "TIOCMGET");
	CHECK_EQ(got & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS, "RTS set again");

	unsigned int lsr = 0;
	CHECK_EQ(sys3(ioctl, fd, TIOCSERGETLSR, &lsr), 0, "TIOCSERGETLSR");
	CHECK_EQ(lsr, 1u, "the transmitter is empty");
	CHECK_EQ(sys3(write, fd, "hello", 5), 5, "write");
	int icount[20];
	memset(icount, 0, sizeof(icount));
	CHECK_EQ(sys3(ioctl, fd, TIOCGICOUNT, icount), 0, "TIOCGICOUNT");
	CHECK(icount[5] >= 5, "the counters saw the bytes sent");
}

static void rs485(long fd)
{
	struct k_rs485 r;
	memset(&r, 0, sizeof(r));
	r.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_ADDR_RECV;
	CHECK_EQ(sys3(ioctl, fd, TIOCSRS485, &r), -EINVAL, "ADDR_RECV without ADDRB");
	r.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
	r.delay_rts_before_send = 500;
	CHECK_EQ(sys3(ioctl, fd, TIOCSRS485, &r), 0, "TIOCSRS485");
	CHECK_EQ(r.delay_rts_before_send, 100u, "the delay comes back clamped");
	memset(&r, 0, sizeof(r));
	CHECK_EQ(sys3(ioctl, fd, TIOCGRS485, &r), 0, "TIOCGRS485");
	CHECK_EQ(r.flags, (unsigned)(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND), "flags read back");
	CHECK_EQ(r.delay_rts_before_send, 100u, "delay read back");
	memset(&r, 0, sizeof(r));
	CHECK_EQ(sys3(ioctl, fd, TIOCSRS485, &r), 0, "RS-485 off again");
}

static void bad_pointers(long fd)
{
	void *bad = (void *)16;
	struct k_serial before, after;
	CHECK_EQ(sys3(ioctl, fd, TIOCGSERIAL, &before), 0, "TIOCGSERIAL");
	CHECK_EQ(sys3(ioctl, fd, TIOCGSERIAL, bad), -EFAULT, "TIOCGSERIAL to an unmapped page");
	CHECK_EQ(sys3(ioctl, fd, TIOCSSERIAL, bad), -EFAULT, "TIOCSSERIAL from an unmapped page");
	CHECK_EQ(sys3(ioctl, fd, TIOCSRS485, bad), -EFAULT, "TIOCSRS485 from an unmapped page");
	CHECK_EQ(sys3(ioctl, fd, TIOCSERGETLSR, bad), -EFAULT, "TIOCSERGETLSR to an unmapped page");
	CHECK_EQ(sys3(ioctl, fd, TIOCGSERIAL, &after), 0, "TIOCGSERIAL");
	CHECK(memcmp(&before, &after, sizeof(before)) == 0, "nothing changed");
}

int main(void)
{
	long fd = open_line();
	CHECK(fd >= 0, "open /ktest/ttyFK1");
	if (fd < 0)
		return telvo_failures();

	struct k_serial orig;
	serial_info(fd, &orig);
	unprivileged(fd, &orig);
	privileged(fd, &orig);
	modem_lines(fd);
	rs485(fd);
	bad_pointers(fd);

	long fd2 = open_line();
	CHECK(fd2 >= 0, "a second opener");
	CHECK_EQ(sys3(ioctl, fd, TIOCSERCONFIG, 0), -EBUSY, "TIOCSERCONFIG with two openers");
	sys1(close, fd2);
	CHECK_EQ(sys3(ioctl, fd, TIOCSERCONFIG, 0), 0, "TIOCSERCONFIG with one opener");
	sys1(close, fd);
	return telvo_failures();
}

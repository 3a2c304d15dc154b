#pragma once
// Serial-line structures of the terminal requests (user interface layouts).
#include <telvo/types.h>

// The serial configuration of get/set-serial-info.
struct serial_struct {
	int type;
	int line;
	unsigned int port;
	int irq;
	int flags;
	int xmit_fifo_size;
	int custom_divisor;
	int baud_base;
	unsigned short close_delay;
	char io_type;
	char reserved_char[1];
	int hub6;
	unsigned short closing_wait;
	unsigned short closing_wait2;
	unsigned char *iomem_base;
	unsigned short iomem_reg_shift;
	unsigned int port_high;
	unsigned long iomap_base;
};
#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(struct serial_struct) == 60);
static_assert(__builtin_offsetof(struct serial_struct, iomem_base) == 44);
#endif
static_assert(__builtin_offsetof(struct serial_struct, flags) == 16);
static_assert(__builtin_offsetof(struct serial_struct, close_delay) == 32);
static_assert(__builtin_offsetof(struct serial_struct, closing_wait) == 40);

#ifndef ASYNC_CLOSING_WAIT_NONE
#define ASYNC_CLOSING_WAIT_NONE 65535U
#endif

// Line counters.
struct serial_icounter_struct {
	int cts, dsr, rng, dcd;
	int rx, tx;
	int frame, overrun, parity, brk;
	int buf_overrun;
	int reserved[9];
};
static_assert(sizeof(struct serial_icounter_struct) == 80);

// RS-485 settings.
struct serial_rs485 {
	u32 flags;
	u32 delay_rts_before_send;
	u32 delay_rts_after_send;
	union {
		u32 padding[5];
		struct {
			u8 addr_recv;
			u8 addr_dest;
			u8 padding0[2];
			u32 padding1[4];
		};
	};
};
static_assert(sizeof(struct serial_rs485) == 32);

#define SER_RS485_ENABLED 0x1
#define SER_RS485_RTS_ON_SEND 0x2
#define SER_RS485_RTS_AFTER_SEND 0x4
#define SER_RS485_RX_DURING_TX 0x10
#define SER_RS485_TERMINATE_BUS 0x20
#define SER_RS485_ADDRB 0x40
#define SER_RS485_ADDR_RECV 0x80
#define SER_RS485_ADDR_DEST 0x100

// ISO 7816 smart-card settings.
struct serial_iso7816 {
	u32 flags;
	u32 tg;
	u32 sc_fi;
	u32 sc_di;
	u32 clk;
	u32 reserved[5];
};
static_assert(sizeof(struct serial_iso7816) == 40);

// Serial ioctls and modem bits beyond the generic terminal ones.
#define TIOCSERCONFIG 0x5453
#define TIOCSERGETLSR 0x5459
#define TIOCMIWAIT 0x545C
#define TIOCGRS485 0x542E
#define TIOCSRS485 0x542F
#define TIOCGISO7816 0x80285442
#define TIOCSISO7816 0xC0285443
#define TIOCSER_TEMT 0x1

#ifndef TIOCM_CTS
#define TIOCM_CTS 0x020
#define TIOCM_CAR 0x040
#define TIOCM_CD TIOCM_CAR
#define TIOCM_RNG 0x080
#define TIOCM_RI TIOCM_RNG
#define TIOCM_DSR 0x100
#endif
#ifndef PARODD
#define PARODD 0x200
#endif
#ifndef CRTSCTS
#define CRTSCTS 0x80000000u
#endif
#ifndef IXOFF
#define IXOFF 0x1000
#endif

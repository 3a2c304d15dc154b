#pragma once
// ARM PrimeCell UARTs (PL011 and its ST and SBSA relatives): registers,
// bits and the per-variant description the driver and its tests share.
#include <telvo/types.h>
#include <telvo/serial_core.h>
#include <telvo/interrupt.h>

struct amba_device;
struct dma_chan;
struct amba_id;
struct platform_device;
struct device;

// Register indexes into a variant's offset table.
enum {
	REG_DR,
	REG_ST_DMAWM,
	REG_ST_TIMEOUT,
	REG_FR,
	REG_LCRH_RX,
	REG_LCRH_TX,
	REG_IBRD,
	REG_FBRD,
	REG_CR,
	REG_IFLS,
	REG_IMSC,
	REG_RIS,
	REG_MIS,
	REG_ICR,
	REG_DMACR,
	REG_ST_XFCR,
	REG_ST_XON1,
	REG_ST_XON2,
	REG_ST_XOFF1,
	REG_ST_XOFF2,
	REG_ST_ITCR,
	REG_ST_ITIP,
	REG_ST_ABCR,
	REG_ST_ABIMSC,
	REG_ARRAY_SIZE,
};

// Fixed positions the early consoles use.
#define UART01x_DR 0x00
#define UART01x_FR 0x18

// Received data word.
#define UART011_DR_OE 0x800
#define UART011_DR_BE 0x400
#define UART011_DR_PE 0x200
#define UART011_DR_FE 0x100
#define UART_DR_ERROR (UART011_DR_OE | UART011_DR_BE | UART011_DR_PE | UART011_DR_FE)
// Software-only: "a character was received" in the status masks.
#define UART_DUMMY_DR_RX 0x10000

// Flags.
#define UART01x_FR_CTS 0x001
#define UART01x_FR_DSR 0x002
#define UART01x_FR_DCD 0x004
#define UART01x_FR_BUSY 0x008
#define UART01x_FR_RXFE 0x010
#define UART01x_FR_TXFF 0x020
#define UART011_FR_RXFF 0x040
#define UART011_FR_TXFE 0x080
#define UART011_FR_RI 0x100
#define UART01x_FR_MODEM_ANY (UART01x_FR_DCD | UART01x_FR_DSR | UART01x_FR_CTS)

// Control.
#define UART01x_CR_UARTEN 0x0001
#define ST_UART011_CR_OVSFACT 0x0008
#define UART011_CR_LBE 0x0080
#define UART011_CR_TXE 0x0100
#define UART011_CR_RXE 0x0200
#define UART011_CR_DTR 0x0400
#define UART011_CR_RTS 0x0800
#define UART011_CR_OUT1 0x1000
#define UART011_CR_OUT2 0x2000
#define UART011_CR_RTSEN 0x4000
#define UART011_CR_CTSEN 0x8000

// Line control.
#define UART01x_LCRH_BRK 0x01
#define UART01x_LCRH_PEN 0x02
#define UART01x_LCRH_EPS 0x04
#define UART01x_LCRH_STP2 0x08
#define UART01x_LCRH_FEN 0x10
#define UART01x_LCRH_WLEN_5 0x00
#define UART01x_LCRH_WLEN_6 0x20
#define UART01x_LCRH_WLEN_7 0x40
#define UART01x_LCRH_WLEN_8 0x60
#define UART011_LCRH_SPS 0x80

// FIFO interrupt levels.
#define UART011_IFLS_RX4_8 (2 << 3)
#define UART011_IFLS_TX4_8 (2 << 0)
#define UART011_IFLS_RX_HALF (5 << 3)
#define UART011_IFLS_TX_HALF (5 << 0)

// Interrupt bits (mask, raw and masked status, clear).
#define UART011_RIMIS 0x001
#define UART011_CTSMIS 0x002
#define UART011_DCDMIS 0x004
#define UART011_DSRMIS 0x008
#define UART011_RXIS 0x010
#define UART011_TXIS 0x020
#define UART011_RTIS 0x040
#define UART011_FEIS 0x080
#define UART011_PEIS 0x100
#define UART011_BEIS 0x200
#define UART011_OEIS 0x400
#define UART011_RXIM UART011_RXIS
#define UART011_TXIM UART011_TXIS
#define UART011_RTIM UART011_RTIS
#define UART011_MODEM_IM 0x00f
#define UART011_RX_ALL_IM 0x7d0

struct vendor_data {
	const u16 *reg_offset;
	unsigned int ifls;
	unsigned int fr_busy;
	unsigned int fr_dsr;
	unsigned int fr_cts;
	unsigned int fr_ri;
	unsigned int inv_fr;
	bool access_32b;
	bool oversampling;
	bool dma_threshold;
	bool cts_event_workaround;
	bool always_enabled;
	bool fixed_options;
	unsigned int (*get_fifosize)(struct amba_device *dev);
};

// Board hooks and DMA settings of a port.
struct amba_pl011_data {
	bool (*dma_filter)(struct dma_chan *chan, void *filter_param);
	void *dma_rx_param;
	void *dma_tx_param;
	bool dma_rx_poll_enable;
	unsigned int dma_rx_poll_rate;
	unsigned int dma_rx_poll_timeout;
	void (*init)(void);
	void (*exit)(void);
};

// One port of the driver.
struct uart_amba_port {
	struct uart_port port;
	const u16 *reg_offset;
	struct clk *clk;
	const struct vendor_data *vendor;
	unsigned int dmacr; // shadow of REG_DMACR
	unsigned int im;    // shadow of REG_IMSC
	unsigned int old_status;
	unsigned int fifosize;
	unsigned int fixed_baud;
	char type[12];
	bool rs485_tx_started;
	unsigned int rs485_tx_drain_interval; // microseconds
	bool using_tx_dma;
	bool using_rx_dma;
	bool dma_probed;
	bool console_stalled; // the current console message is being dropped
};

#define UART_NR 14

extern "C" {
extern const struct vendor_data vendor_arm, vendor_st, vendor_sbsa;
extern struct uart_amba_port *amba_ports[UART_NR];
extern struct uart_driver amba_reg;
extern struct console amba_console;
// Console and early-console characters dropped on a UART that took none.
extern atomic_long_t pl011_console_dropped;
extern atomic_long_t pl011_early_dropped;
unsigned int get_fifosize_arm(struct amba_device *dev);
unsigned int get_fifosize_st(struct amba_device *dev);
unsigned int pl011_read(const struct uart_amba_port *uap, unsigned int reg);
void pl011_write(unsigned int val, const struct uart_amba_port *uap, unsigned int reg);
int pl011_fifo_to_tty(struct uart_amba_port *uap);
void pl011_stop_tx(struct uart_port *port);
bool pl011_tx_chars(struct uart_amba_port *uap, bool from_irq);
void pl011_start_tx(struct uart_port *port);
unsigned int pl011_tx_empty(struct uart_port *port);
void pl011_stop_rx(struct uart_port *port);
void pl011_throttle_rx(struct uart_port *port);
void pl011_unthrottle_rx(struct uart_port *port);
void pl011_enable_ms(struct uart_port *port);
unsigned int pl011_get_mctrl(struct uart_port *port);
void pl011_set_mctrl(struct uart_port *port, unsigned int mctrl);
void pl011_break_ctl(struct uart_port *port, int break_state);
irqreturn_t pl011_int(int irq, void *dev_id);
int pl011_hwinit(struct uart_port *port);
int pl011_startup(struct uart_port *port);
int sbsa_uart_startup(struct uart_port *port);
void pl011_shutdown(struct uart_port *port);
void sbsa_uart_shutdown(struct uart_port *port);
void pl011_setup_status_masks(struct uart_port *port, struct ktermios *termios);
unsigned int pl011_quot(unsigned int uartclk, unsigned int baud);
unsigned int pl011_lcr_h(unsigned int cflag, unsigned int fifosize);
void pl011_set_termios(struct uart_port *port, struct ktermios *termios, const struct ktermios *old);
void sbsa_uart_set_termios(struct uart_port *port, struct ktermios *termios, const struct ktermios *old);
const char *pl011_type(struct uart_port *port);
void pl011_config_port(struct uart_port *port, int flags);
int pl011_verify_port(struct uart_port *port, struct serial_struct *ser);
int pl011_rs485_config(struct uart_port *port, struct ktermios *termios, struct serial_rs485 *rs485);
void pl011_console_putchar(struct uart_port *port, unsigned char ch);
void pl011_console_write(struct console *co, const char *s, unsigned int count);
void pl011_console_get_options(struct uart_amba_port *uap, int *baud, int *parity, int *bits);
int pl011_console_setup(struct console *co, char *options);
int pl011_console_match(struct console *co, char *name, int idx, char *options);
void pl011_putc(struct uart_port *port, unsigned char c);
void pl011_early_write(struct console *con, const char *s, unsigned int n);
int pl011_early_console_setup(struct earlycon_device *device, const char *opt);
void qdf2400_e44_putc(struct uart_port *port, unsigned char c);
void qdf2400_e44_early_write(struct console *con, const char *s, unsigned int n);
int qdf2400_e44_early_console_setup(struct earlycon_device *device, const char *opt);
int pl011_probe(struct amba_device *dev, const struct amba_id *id);
void pl011_remove(struct amba_device *dev);
int pl011_suspend(struct device *dev);
int pl011_resume(struct device *dev);
int sbsa_uart_probe(struct platform_device *pdev);
int sbsa_uart_remove(struct platform_device *pdev);
int pl011_init(void);
void pl011_exit(void);
}

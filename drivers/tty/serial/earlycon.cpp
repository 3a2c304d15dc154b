// Early consoles: serial output before the drivers and the memory
// allocators exist.
#include <telvo/serial_core.h>
#include <telvo/of_fdt.h>
#include <telvo/of_address.h>
#include <telvo/printk.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include <telvo/console.h>
#include <telvo/kernel.h>
#include <libfdt.h>
#include <asm/pgtable.h>

static struct console early_con = {
	.name = "uart",
	.flags = CON_PRINTBUFFER | CON_BOOT,
	.index = 0,
};
static struct earlycon_device early_console_dev = { &early_con, {}, {}, 0 };

/*
 * TODO: map through the fixmap slot FIX_EARLYCON_MEM_BASE once the kernel
 * page tables are built. Until then the device's 1 MiB section is mapped
 * directly into the boot page table at the start of the fixmap area.
 */
#define EARLYCON_SECTION_VADDR 0xffe00000UL

static unsigned char *earlycon_map(phys_addr_t paddr)
{
	volatile u32 *pgd = swapper_pg_dir;
	pgd[EARLYCON_SECTION_VADDR >> 20] = (paddr & 0xfff00000) | 0xc02 /* device section */;
	__asm__ volatile("dsb\n\tmcr p15, 0, %0, c8, c7, 0\n\tdsb\n\tisb" : : "r"(0) : "memory");
	return (unsigned char *)(EARLYCON_SECTION_VADDR + (paddr & 0xfffff));
}

// "pl011" becomes the console name "pl" with index 11.
static void earlycon_init(struct earlycon_device *device, const char *name)
{
	struct console *earlycon = device->con;
	const char *s;

	for (s = name + strlen(name); s > name && s[-1] >= '0' && s[-1] <= '9'; s--)
		;
	if (*s) {
		int idx = 0;
		for (const char *d = s; *d; d++)
			idx = idx * 10 + (*d - '0');
		earlycon->index = (short)idx;
	}
	size_t len = min((size_t)(s - name), sizeof(earlycon->name) - 1);
	memcpy(earlycon->name, name, len);
	earlycon->name[len] = 0;
	earlycon->data = device;
}

// TODO: clock and io-width properties.
extern "C" int of_setup_earlycon(const struct earlycon_id *match, unsigned long node, const char *options)
{
	if (early_con.write)
		return -EALREADY;
	// "reg" is in the parent bus's space: translate it through the buses' "ranges".
	u64 addr64 = of_flat_dt_translate_address(node);
	if (addr64 == OF_BAD_ADDR || addr64 > U32_MAX) {
		pr_warn("[%s] bad address\n", match->name);
		return -ENXIO;
	}
	phys_addr_t addr = (phys_addr_t)addr64;
	struct uart_port *port = &early_console_dev.port;
	port->mapbase = addr;
	port->iotype = UPIO_MEM;
	port->membase = earlycon_map(addr);
	if (options) {
		size_t n = strnlen(options, sizeof(early_console_dev.options) - 1);
		memcpy(early_console_dev.options, options, n);
		early_console_dev.options[n] = 0;
	}
	earlycon_init(&early_console_dev, match->name);
	int err = match->setup(&early_console_dev, options);
	if (err < 0)
		return err;
	if (!early_con.write)
		return -ENODEV;
	// A boot console: it replays what the log holds and prints from now on.
	register_console(&early_con);
	return 0;
}

OF_EARLYCON_DECLARE(pl011, "arm,pl011", pl011_early_console_setup);
OF_EARLYCON_DECLARE(pl011, "arm,sbsa-uart", pl011_early_console_setup);

// Early consoles: serial output before the drivers and the memory
// allocators exist.
#include <telvo/serial_core.h>
#include <telvo/of_fdt.h>
#include <telvo/of_address.h>
#include <telvo/of.h>
#include <telvo/init.h>
#include <telvo/kstrtox.h>
#include <telvo/printk.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include <telvo/console.h>
#include <telvo/kernel.h>
#include <asm/pgtable.h>

static struct console early_con = {
	.name = "uart",
	.flags = CON_PRINTBUFFER | CON_BOOT,
	.index = 0,
};
static struct earlycon_device early_console_dev = { &early_con, {}, {}, 0 };

/*
 * TODO: map through the fixmap slot FIX_EARLYCON_MEM_BASE once the kernel
 * page tables have a fixmap. Until then the device's 1 MiB section is
 * mapped directly into the boot page table at the start of the fixmap area.
 */
#define EARLYCON_SECTION_VADDR 0xffe00000UL

static unsigned char *earlycon_map(phys_addr_t paddr)
{
	volatile u32 *pgd = swapper_pg_dir;
	pgd[EARLYCON_SECTION_VADDR >> 20] = (paddr & 0xfff00000) | 0xc02 /* device section */;
	__asm__ volatile("dsb\n\tmcr p15, 0, %0, c8, c7, 0\n\tdsb\n\tisb" : : "r"(0) : "memory");
	return (unsigned char *)(EARLYCON_SECTION_VADDR + (paddr & 0xfffff));
}

// The console is named after the record without its trailing digits,
// which become the index: "uart8250" is console "uart", index 8250.
extern "C" void earlycon_init_name(struct earlycon_device *device, const char *name)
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

static void earlycon_print_info(struct earlycon_device *device)
{
	struct console *earlycon = device->con;
	struct uart_port *port = &device->port;

	if (port->iotype == IOKIND_MEM8 || port->iotype == IOKIND_MEM16 || port->iotype == IOKIND_MEM32 ||
	    port->iotype == IOKIND_MEM32BE) {
		const char *width = port->iotype == IOKIND_MEM16   ? "16"
				    : port->iotype == IOKIND_MEM32   ? "32"
				    : port->iotype == IOKIND_MEM32BE ? "32be"
								     : "";
		pr_info("earlycon: %s%d at MMIO%s %pa (options '%s')\n", earlycon->name, earlycon->index, width,
			&port->mapbase, device->options);
	} else {
		pr_info("earlycon: %s%d at I/O port 0x%lx (options '%s')\n", earlycon->name, earlycon->index,
			port->iobase, device->options);
	}
}

// Names the console, runs the record's set-up, logs the line (whatever
// the set-up said) and registers a console that can write.
static int earlycon_start(const struct earlycon_id *match, const char *options)
{
	int err;

	earlycon_init_name(&early_console_dev, match->name);
	err = match->setup(&early_console_dev, options);
	earlycon_print_info(&early_console_dev);
	if (err < 0)
		return err;
	if (!early_console_dev.con->write)
		return -ENODEV;

	register_console(early_console_dev.con);
	return 0;
}

extern "C" int uart_parse_earlycon(char *p, unsigned char *iotype, resource_size_t *addr, char **options)
{
	static const struct {
		const char *prefix;
		unsigned char kind;
		bool consume;
	} prefixes[] = {
		{ "mmio,", IOKIND_MEM8, true },
		{ "mmio16,", IOKIND_MEM16, true },
		{ "mmio32,", IOKIND_MEM32, true },
		{ "mmio32be,", IOKIND_MEM32BE, true },
		// Native order is little-endian on this system.
		{ "mmio32native,", IOKIND_MEM32, true },
		{ "io,", IOKIND_PORT, true },
		{ "0x", IOKIND_MEM8, false },
	};
	size_t i;

	for (i = 0; i < ARRAY_SIZE(prefixes); i++) {
		size_t len = strlen(prefixes[i].prefix);
		if (strncmp(p, prefixes[i].prefix, len) == 0) {
			*iotype = prefixes[i].kind;
			if (prefixes[i].consume)
				p += len;
			break;
		}
	}
	if (i == ARRAY_SIZE(prefixes))
		return -EINVAL;

	*addr = (resource_size_t)simple_strtoull(p, nullptr, 0);
	p = strchr(p, ',');
	if (p)
		p++;
	*options = p;
	return 0;
}

// Step 3 of the boot-option set-up: the address part of the options.
extern "C" int earlycon_parse_options(struct earlycon_device *device, char **options)
{
	struct uart_port *port = &device->port;
	unsigned char iotype;
	resource_size_t addr;
	char *opts = *options;

	if (uart_parse_earlycon(opts, &iotype, &addr, &opts))
		return -EINVAL;	// handed to the set-up routine unparsed

	port->iotype = iotype;
	switch (iotype) {
	case IOKIND_MEM8:
		port->mapbase = addr;
		break;
	case IOKIND_MEM16:
		port->regshift = 1;
		port->mapbase = addr;
		break;
	case IOKIND_MEM32:
	case IOKIND_MEM32BE:
		port->regshift = 2;
		port->mapbase = addr;
		break;
	case IOKIND_PORT:
		port->iobase = (unsigned long)addr;
		break;
	default:
		return -EINVAL;
	}

	if (opts) {
		size_t length = strcspn(opts, " ");
		device->baud = (unsigned int)simple_strtoul(opts, nullptr, 0);
		length = min(length, sizeof(device->options) - 1);
		memcpy(device->options, opts, length);
		device->options[length] = 0;
	}
	*options = nullptr;
	return 0;
}

// The two-pass look-up: boot-option-only records first, then all.
extern "C" const struct earlycon_id *earlycon_lookup(const struct earlycon_id *table, const struct earlycon_id *end,
						     const char *buf, const char **options)
{
	for (int pass = 0; pass < 2; pass++) {
		for (const struct earlycon_id *match = table; match < end; match++) {
			size_t len = strlen(match->name);

			if (pass == 0 && match->compatible[0])
				continue;
			if (strncmp(buf, match->name, len))
				continue;
			if (buf[len]) {
				if (buf[len] != ',')
					continue;
				*options = buf + len + 1;
			} else {
				*options = nullptr;
			}
			return match;
		}
	}
	return nullptr;
}

static int register_earlycon(char *buf, const struct earlycon_id *match)
{
	struct uart_port *port = &early_console_dev.port;

	if (buf && !earlycon_parse_options(&early_console_dev, &buf))
		buf = nullptr;

	spin_lock_init(&port->lock);
	port->uartclk = 115200 * 16;
	if (port->mapbase)
		port->membase = earlycon_map(port->mapbase);

	return earlycon_start(match, buf);
}

extern "C" int setup_earlycon(char *buf)
{
	const struct earlycon_id *match;
	const char *options;

	if (!buf || !buf[0])
		return -EINVAL;
	if (early_con.flags & CON_ENABLED)
		return -EALREADY;

	match = earlycon_lookup(__earlycon_table, __earlycon_table_end, buf, &options);
	if (!match)
		return -ENOENT;
	return register_earlycon((char *)options, match);
}

static int __init param_setup_earlycon(char *buf)
{
	int err;

	// Without an argument the tree's chosen output path names the console.
	if (!buf || !buf[0])
		return early_init_dt_scan_chosen_stdout();

	err = setup_earlycon(buf);
	if (err == -ENOENT || err == -EALREADY)
		return 0;
	return err;
}
early_param("earlycon", param_setup_earlycon);

static u32 fdt_u32(unsigned long node, const char *name, bool *present)
{
	int len;
	const __be32 *val = (const __be32 *)of_get_flat_dt_prop(node, name, &len);

	*present = val && len >= 4;
	return *present ? (u32)of_read_number(val, 1) : 0;
}

extern "C" int of_setup_earlycon(const struct earlycon_id *match, unsigned long node, const char *options)
{
	struct uart_port *port = &early_console_dev.port;
	bool present, big_endian;
	u32 val;

	if (early_con.flags & CON_ENABLED)
		return -EALREADY;

	spin_lock_init(&port->lock);
	port->iotype = IOKIND_MEM8;
	// "reg" is in the parent bus's space: translate it through the buses' "ranges".
	u64 addr64 = of_flat_dt_translate_address(node);
	if (addr64 == OF_BAD_ADDR || addr64 > U32_MAX) {
		pr_warn("earlycon: [%s] bad address\n", match->name);
		return -ENXIO;
	}
	port->mapbase = (resource_size_t)addr64;

	val = fdt_u32(node, "reg-offset", &present);
	if (present)
		port->mapbase += val;
	port->membase = earlycon_map(port->mapbase);

	val = fdt_u32(node, "reg-shift", &present);
	if (present)
		port->regshift = (u8)val;
	big_endian = of_get_flat_dt_prop(node, "big-endian", nullptr) != nullptr;
	val = fdt_u32(node, "reg-io-width", &present);
	if (present) {
		switch (val) {
		case 1:
			port->iotype = IOKIND_MEM8;
			break;
		case 2:
			port->iotype = IOKIND_MEM16;
			break;
		case 4:
			port->iotype = big_endian ? IOKIND_MEM32BE : IOKIND_MEM32;
			break;
		default:
			pr_warn("earlycon: [%s] unsupported reg-io-width\n", match->name);
			return -EINVAL;
		}
	}

	val = fdt_u32(node, "current-speed", &present);
	if (present)
		early_console_dev.baud = val;
	val = fdt_u32(node, "clock-frequency", &present);
	if (present)
		port->uartclk = val;

	if (options) {
		early_console_dev.baud = (unsigned int)simple_strtoul(options, nullptr, 0);
		(void)strscpy(early_console_dev.options, options, sizeof(early_console_dev.options));
	}

	return earlycon_start(match, options);
}

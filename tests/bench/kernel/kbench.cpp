// Runner of the in-image benchmarks and the counter it reads.
#include "kbench.h"
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/kstrtox.h>
#include <telvo/math64.h>
#include <telvo/cmdline.h>
#include <telvo/of_fdt.h>
#include <telvo/moduleparam.h>

extern "C" const struct kbench_case __kbench_cases_begin[], __kbench_cases_end[];

/*
 * "kbench" and "kbench=a,b" are the runner's words: a known parameter, so
 * that start-up neither reports them as unknown nor hands them to init.
 * The runner reads them from the saved command line itself.
 */
static int kbench_param_set(const char *val, const struct kernel_param *kp)
{
	(void)val;
	(void)kp;
	return 0;
}
static constexpr struct kernel_param_ops kbench_param_ops = { KERNEL_PARAM_OPS_FL_NOARG, kbench_param_set, nullptr,
							      nullptr };
core_param_cb(kbench, &kbench_param_ops, nullptr, 0);

/*
 * The counter: the PMU's cycle counter (PMCCNTR). QEMU drives it from the
 * virtual clock at one count per nanosecond, and under "-icount shift=0"
 * that clock advances one nanosecond per guest instruction: the counter
 * then counts instructions, the same on every run and every host. Without
 * a PMU the generic timer's virtual count stands in (coarser: one count
 * per timer tick); without either there is nothing to count with.
 */
namespace {
enum class counter { none, pmccntr, cntvct };
constinit counter which = counter::none;

u32 read_id_dfr0()
{
	u32 v;
	__asm__ volatile("mrc p15, 0, %0, c0, c1, 2" : "=r"(v));
	return v;
}

u32 read_id_pfr1()
{
	u32 v;
	__asm__ volatile("mrc p15, 0, %0, c0, c1, 1" : "=r"(v));
	return v;
}

void counter_init()
{
	u32 perfmon = (read_id_dfr0() >> 24) & 0xf;

	if (perfmon >= 1 && perfmon != 0xf) {
		u32 pmcr;
		__asm__ volatile("mrc p15, 0, %0, c9, c12, 0" : "=r"(pmcr));
		// Enable (E), reset the cycle counter (C), count every cycle (D clear).
		pmcr = (pmcr & ~(1u << 3)) | (1u << 0) | (1u << 2);
		__asm__ volatile("mcr p15, 0, %0, c9, c12, 0\n\t"
				 "mcr p15, 0, %1, c9, c12, 1\n\t" // PMCNTENSET: the cycle counter
				 "isb"
				 : : "r"(pmcr), "r"(1u << 31) : "memory");
		which = counter::pmccntr;
	} else if ((read_id_pfr1() >> 16) & 0xf) {
		which = counter::cntvct;
	} else {
		which = counter::none;
	}
}

const char *counter_name()
{
	switch (which) {
	case counter::pmccntr:
		return "pmccntr";
	case counter::cntvct:
		return "cntvct";
	default:
		return "none";
	}
}
} // namespace

extern "C" u32 kbench_read_counter(void)
{
	u32 lo, hi;

	switch (which) {
	case counter::pmccntr:
		__asm__ volatile("isb\n\tmrc p15, 0, %0, c9, c13, 0" : "=r"(lo) : : "memory");
		return lo;
	case counter::cntvct:
		__asm__ volatile("isb\n\tmrrc p15, 1, %0, %1, c14" : "=r"(lo), "=r"(hi) : : "memory");
		return lo;
	default:
		return 0;
	}
}

namespace {

// Cost of kbench_start and kbench_stop themselves, taken off every figure.
constinit u32 overhead;

// What the command line asks for: "kbench[=name,...]" and "kbench.ops=N".
struct request {
	bool run;
	const char *names; // null: every case
	unsigned long ops; // 0: each case's own count
};

char cmdline_words[COMMAND_LINE_SIZE];

request parse_cmdline(const char *cmdline)
{
	request r = {};
	char *param, *val;

	if (strscpy(cmdline_words, cmdline, sizeof(cmdline_words)) < 0)
		printk("kbench: # command line cut short\n");
	for (char *args = skip_spaces(cmdline_words); *args;) {
		args = next_arg(args, &param, &val);
		if (!strcmp(param, "kbench")) {
			r.run = true;
			r.names = val;
		} else if (!strcmp(param, "kbench.ops")) {
			if (!val || kstrtoul(val, 10, &r.ops) || !r.ops) {
				printk("kbench: # kbench.ops wants a positive count\n");
				r.ops = 0;
			}
		}
	}
	return r;
}

const struct kbench_case *find_case(const char *name)
{
	for (const struct kbench_case *c = __kbench_cases_begin; c < __kbench_cases_end; c++)
		if (!strcmp(c->name, name))
			return c;
	return nullptr;
}

// Runs a case "ops" times; returns the counted cycles, b->arg as the case left it.
u32 measure(const struct kbench_case *c, unsigned long ops, struct kbench *b)
{
	b->ops = ops;
	b->cycles = 0;
	c->run(b);
	return b->cycles > overhead ? b->cycles - overhead : 0;
}

// "12.34": hundredths as a decimal with two places.
struct fixed2 {
	unsigned long whole, frac;
};

fixed2 hundredths(u64 num, u64 den)
{
	if (!den)
		return { 0, 0 };
	u64 v = div64_u64(num * 100 + den / 2, den);
	u32 frac = do_div(v, 100);
	return { (unsigned long)v, frac };
}

// "name" or "name/arg".
void label(char *buf, size_t size, const char *name, unsigned long arg)
{
	if (arg)
		snprintf(buf, size, "%s/%lu", name, arg);
	else
		snprintf(buf, size, "%s", name);
}

void report(const struct kbench_case *c, unsigned long ops, u32 cycles, unsigned long arg,
	    const struct kbench_case *floor, unsigned long floor_arg, u32 floor_cycles)
{
	fixed2 per_op = hundredths(cycles, ops);
	fixed2 floor_per_op = hundredths(floor_cycles, ops);
	fixed2 ratio = hundredths(cycles, floor_cycles);
	char name[48], floor_name[48];

	label(name, sizeof(name), c->name, arg);
	label(floor_name, sizeof(floor_name), floor->name, floor_arg);
	printk("kbench: %s ops %lu cycles/op %lu.%02lu baseline %s cycles/op %lu.%02lu ratio %lu.%02lu\n", name,
	       ops, per_op.whole, per_op.frac, floor_name, floor_per_op.whole, floor_per_op.frac, ratio.whole,
	       ratio.frac);
}

// Measures a case and its floor and prints the line; false when the floor is missing.
bool run_case(const struct kbench_case *c, unsigned long ops_override)
{
	bool is_floor = !c->floor;
	const struct kbench_case *floor = find_case(is_floor ? "empty_loop" : c->floor);

	if (!floor || floor->floor) {
		printk("kbench: not ok %s: no floor %s\n", c->name, is_floor ? "empty_loop" : c->floor);
		return false;
	}
	unsigned long ops = ops_override ? ops_override : c->ops;
	struct kbench b = {};
	// A floor on its own line runs with its own argument; a case hands its
	// argument to its floor, or what it set b->arg to (the bytes it produced).
	b.arg = c->arg;
	u32 cycles = measure(c, ops, &b);
	unsigned long floor_arg = is_floor ? 0 : b.arg;
	b = {};
	b.arg = floor_arg;
	u32 floor_cycles = measure(floor, ops, &b);
	report(c, ops, cycles, is_floor ? c->arg : 0, floor, floor_arg, floor_cycles);
	return true;
}

// The next case after "prev" in name order (null: the first), floors or not.
const struct kbench_case *next_case(const struct kbench_case *prev, bool floors)
{
	const struct kbench_case *best = nullptr;

	for (const struct kbench_case *c = __kbench_cases_begin; c < __kbench_cases_end; c++) {
		if (!c->floor != floors || (prev && strcmp(c->name, prev->name) <= 0))
			continue;
		if (!best || strcmp(c->name, best->name) < 0)
			best = c;
	}
	return best;
}

} // namespace

extern "C" int kbench_run_all(const char *cmdline)
{
	request req = parse_cmdline(cmdline);

	if (!req.run)
		return -1;
	counter_init();
	printk("kbench: counter %s\n", counter_name());
	// The counter's own cost: the least of a few empty measurements.
	overhead = ~0u;
	for (int i = 0; i < 8; i++) {
		struct kbench b = {};
		kbench_start(&b);
		kbench_stop(&b);
		if (b.cycles < overhead)
			overhead = b.cycles;
	}

	unsigned int count = 0, errors = 0;

	// Floors first, against the empty loop; then the cases against their
	// floors; each group in name order.
	for (bool floors : { true, false }) {
		for (const struct kbench_case *c = next_case(nullptr, floors); c; c = next_case(c, floors)) {
			if (req.names && !parse_option_str(req.names, c->name))
				continue;
			if (run_case(c, req.ops))
				count++;
			else
				errors++;
		}
	}
	printk("kbench: summary %u benchmarks, %u errors\n", count, errors);
	return errors ? 1 : 0;
}

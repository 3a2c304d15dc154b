/*
 * The ARM architected (generic) timer: the system counter as clock source,
 * scheduler clock and delay timer, and the per-CPU comparators as
 * clock-event devices.
 */
#define pr_fmt(fmt) "arch_timer: " fmt
#include <clocksource/arm_arch_timer.h>
#include <telvo/clocksource.h>
#include <telvo/clockchips.h>
#include <telvo/sched_clock.h>
#include <telvo/interrupt.h>
#include <telvo/irq.h>
#include <telvo/of.h>
#include <telvo/of_irq.h>
#include <telvo/of_address.h>
#include <telvo/cpumask.h>
#include <telvo/cpuhotplug.h>
#include <telvo/cpu_pm.h>
#include <telvo/percpu.h>
#include <telvo/kstrtox.h>
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/arm-smccc.h>
#include <telvo/time64.h>
#include <telvo/errno.h>
#include <telvo/init.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <asm/delay.h>
#include <asm/virt.h>
#include <asm/procinfo.h>
#include <asm/io.h>
#include <telvo/ioport.h>

namespace {

constinit u32 arch_timer_rate;
constinit int arch_timer_ppi[ARCH_TIMER_MAX_TIMER_PPI];
constinit enum arch_timer_ppi_nr arch_timer_uses_ppi = ARCH_TIMER_VIRT_PPI;
constinit bool arch_timer_c3stop;
constinit bool arch_counter_suspend_stop;
constinit bool evtstrm_enable = true;
constinit struct cpumask evtstrm_available;
constinit percpu<struct clock_event_device> *arch_timer_evt;
constinit unsigned int arch_timers_present;
DEFINE_PER_CPU(unsigned long, saved_cntkctl);

#define ARCH_TIMER_TYPE_CP15 (1u << 0)
#define ARCH_TIMER_TYPE_MEM (1u << 1)

const char *const arch_timer_ppi_names[ARCH_TIMER_MAX_TIMER_PPI] = {
	"sec-phys", "phys", "virt", "hyp-phys", "hyp-virt",
};

// Coprocessor access; every control write is followed by an isb.
inline u32 read_cntfrq(void)
{
	u32 v;
	__asm__ volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(v));
	return v;
}

inline u32 read_cntkctl(void)
{
	u32 v;
	__asm__ volatile("mrc p15, 0, %0, c14, c1, 0" : "=r"(v));
	return v;
}

inline void write_cntkctl(u32 v)
{
	__asm__ volatile("mcr p15, 0, %0, c14, c1, 0\n\tisb" : : "r"(v) : "memory");
}

inline u32 read_cntp_ctl(void)
{
	u32 v;
	__asm__ volatile("mrc p15, 0, %0, c14, c2, 1" : "=r"(v));
	return v;
}

inline void write_cntp_ctl(u32 v)
{
	__asm__ volatile("mcr p15, 0, %0, c14, c2, 1\n\tisb" : : "r"(v) : "memory");
}

inline u32 read_cntv_ctl(void)
{
	u32 v;
	__asm__ volatile("mrc p15, 0, %0, c14, c3, 1" : "=r"(v));
	return v;
}

inline void write_cntv_ctl(u32 v)
{
	__asm__ volatile("mcr p15, 0, %0, c14, c3, 1\n\tisb" : : "r"(v) : "memory");
}

inline void write_cntp_cval(u64 v)
{
	__asm__ volatile("mcrr p15, 2, %Q0, %R0, c14\n\tisb" : : "r"(v) : "memory");
}

inline void write_cntv_cval(u64 v)
{
	__asm__ volatile("mcrr p15, 3, %Q0, %R0, c14\n\tisb" : : "r"(v) : "memory");
}

} // namespace

extern "C" u64 arch_counter_get_cntpct(void)
{
	u64 cval;
	__asm__ volatile("isb\n\tmrrc p15, 0, %Q0, %R0, c14" : "=r"(cval) : : "memory");
	return cval;
}

extern "C" u64 arch_counter_get_cntvct(void)
{
	u64 cval;
	__asm__ volatile("isb\n\tmrrc p15, 1, %Q0, %R0, c14" : "=r"(cval) : : "memory");
	return cval;
}

// The counter the kernel reads: virtual unless the physical timer is used.
u64 (*arch_timer_read_counter)(void) = arch_counter_get_cntvct;

namespace {

struct clocksource clocksource_counter = {
	.read = nullptr,
	.name = "arch_sys_counter",
	.rating = 400,
	.id = CSID_ARM_ARCH_COUNTER,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
};

// The counter as the timecounter sees it.
struct cyclecounter {
	u64 (*read)(const struct cyclecounter *cc);
	u64 mask;
	u32 mult;
	u32 shift;
};

u64 arch_counter_read(struct clocksource *cs)
{
	return arch_timer_read_counter();
}

u64 arch_counter_read_cc(const struct cyclecounter *cc)
{
	return arch_timer_read_counter();
}

struct cyclecounter cyclecounter = {
	.read = arch_counter_read_cc,
};

// TODO: the timecounter of the hypervisor record once a hypervisor reads it.
struct arch_timer_kvm_info {
	u64 timecounter_start;
	int virtual_irq;
	int physical_irq;
} arch_timer_kvm_info;

unsigned long arch_timer_read_counter_long(void)
{
	return (unsigned long)arch_timer_read_counter();
}

struct delay_timer arch_delay_timer;

inline struct clock_event_device *evt_of(void *dev_id)
{
	return ((percpu<struct clock_event_device> *)dev_id)->local();
}

irqreturn_t timer_handler(u32 (*read_ctl)(void), void (*write_ctl)(u32), struct clock_event_device *evt)
{
	u32 ctrl = read_ctl();
	if (!(ctrl & ARCH_TIMER_CTRL_IT_STAT))
		return IRQ_NONE;
	// The line is a level: mask it before anything else runs.
	ctrl |= ARCH_TIMER_CTRL_IT_MASK;
	write_ctl(ctrl);
	if (evt->event_handler)
		evt->event_handler(evt);
	return IRQ_HANDLED;
}

irqreturn_t arch_timer_handler_virt(int irq, void *dev_id)
{
	return timer_handler(read_cntv_ctl, write_cntv_ctl, evt_of(dev_id));
}

irqreturn_t arch_timer_handler_phys(int irq, void *dev_id)
{
	return timer_handler(read_cntp_ctl, write_cntp_ctl, evt_of(dev_id));
}

int arch_timer_shutdown_virt(struct clock_event_device *clk)
{
	write_cntv_ctl(read_cntv_ctl() & ~ARCH_TIMER_CTRL_ENABLE);
	return 0;
}

int arch_timer_shutdown_phys(struct clock_event_device *clk)
{
	write_cntp_ctl(read_cntp_ctl() & ~ARCH_TIMER_CTRL_ENABLE);
	return 0;
}

int arch_timer_set_next_event_virt(unsigned long evt, struct clock_event_device *clk)
{
	u32 ctrl = read_cntv_ctl();
	ctrl |= ARCH_TIMER_CTRL_ENABLE;
	ctrl &= ~ARCH_TIMER_CTRL_IT_MASK;
	write_cntv_cval(arch_counter_get_cntvct() + evt);
	write_cntv_ctl(ctrl);
	return 0;
}

int arch_timer_set_next_event_phys(unsigned long evt, struct clock_event_device *clk)
{
	u32 ctrl = read_cntp_ctl();
	ctrl |= ARCH_TIMER_CTRL_ENABLE;
	ctrl &= ~ARCH_TIMER_CTRL_IT_MASK;
	write_cntp_cval(arch_counter_get_cntpct() + evt);
	write_cntp_ctl(ctrl);
	return 0;
}

bool uses_virt(void)
{
	return arch_timer_uses_ppi == ARCH_TIMER_VIRT_PPI;
}

void __arch_timer_setup(struct clock_event_device *clk)
{
	clk->features = CLOCK_EVT_FEAT_ONESHOT;
	if (arch_timer_c3stop)
		clk->features |= CLOCK_EVT_FEAT_C3STOP;
	clk->name = "arch_sys_timer";
	clk->rating = 450;
	clk->cpumask = cpumask_of(smp_processor_id());
	clk->irq = arch_timer_ppi[arch_timer_uses_ppi];
	if (uses_virt()) {
		clk->set_state_shutdown = arch_timer_shutdown_virt;
		clk->set_state_oneshot_stopped = arch_timer_shutdown_virt;
		clk->set_next_event = arch_timer_set_next_event_virt;
	} else {
		clk->set_state_shutdown = arch_timer_shutdown_phys;
		clk->set_state_oneshot_stopped = arch_timer_shutdown_phys;
		clk->set_next_event = arch_timer_set_next_event_phys;
	}
	clk->set_state_shutdown(clk);
	clockevents_config_and_register(clk, arch_timer_rate, 0xf, 0xffffffffUL);
}

// The line must be a level; firmware that says otherwise gets level low.
u32 check_ppi_trigger(int irq)
{
	u32 flags = irq_get_trigger_type((unsigned int)irq);
	if (flags != IRQ_TYPE_LEVEL_HIGH && flags != IRQ_TYPE_LEVEL_LOW) {
		pr_warn("WARNING: Invalid trigger for IRQ%d, assuming level low\n", irq);
		pr_warn("WARNING: Please fix your firmware\n");
		flags = IRQ_TYPE_LEVEL_LOW;
	}
	return flags;
}

void arch_counter_set_user_access(void)
{
	u32 cntkctl = read_cntkctl();
	// User space may read the virtual counter, nothing else.
	cntkctl &= ~(ARCH_TIMER_USR_PT_ACCESS_EN | ARCH_TIMER_USR_VT_ACCESS_EN | ARCH_TIMER_USR_PCT_ACCESS_EN |
		     ARCH_TIMER_VIRT_EVT_EN | ARCH_TIMER_USR_VCT_ACCESS_EN);
	cntkctl |= ARCH_TIMER_USR_VCT_ACCESS_EN;
	write_cntkctl(cntkctl);
}

void arch_timer_evtstrm_enable(unsigned int divider)
{
	u32 cntkctl = read_cntkctl();
	cntkctl &= ~ARCH_TIMER_EVT_TRIGGER_MASK;
	cntkctl |= (divider << ARCH_TIMER_EVT_TRIGGER_SHIFT) | ARCH_TIMER_VIRT_EVT_EN;
	write_cntkctl(cntkctl);
	elf_hwcap |= HWCAP_EVTSTRM;
	cpumask_set_cpu(smp_processor_id(), &evtstrm_available);
}

int arch_timer_starting_cpu(unsigned int cpu)
{
	struct clock_event_device *clk = arch_timer_evt->local();
	u32 flags;

	__arch_timer_setup(clk);
	flags = check_ppi_trigger(arch_timer_ppi[arch_timer_uses_ppi]);
	enable_percpu_irq((unsigned int)arch_timer_ppi[arch_timer_uses_ppi], flags);
	if (arch_timer_uses_ppi == ARCH_TIMER_PHYS_SECURE_PPI && arch_timer_ppi[ARCH_TIMER_PHYS_NONSECURE_PPI]) {
		flags = check_ppi_trigger(arch_timer_ppi[ARCH_TIMER_PHYS_NONSECURE_PPI]);
		enable_percpu_irq((unsigned int)arch_timer_ppi[ARCH_TIMER_PHYS_NONSECURE_PPI], flags);
	}
	arch_counter_set_user_access();
	if (evtstrm_enable)
		arch_timer_evtstrm_enable((unsigned int)arch_timer_evtstrm_divider(arch_timer_rate));
	return 0;
}

int arch_timer_dying_cpu(unsigned int cpu)
{
	struct clock_event_device *clk = arch_timer_evt->local();

	cpumask_clear_cpu(smp_processor_id(), &evtstrm_available);
	pr_debug("disable IRQ%d cpu #%d\n", clk->irq, smp_processor_id());
	disable_percpu_irq((unsigned int)arch_timer_ppi[arch_timer_uses_ppi]);
	if (arch_timer_uses_ppi == ARCH_TIMER_PHYS_SECURE_PPI && arch_timer_ppi[ARCH_TIMER_PHYS_NONSECURE_PPI])
		disable_percpu_irq((unsigned int)arch_timer_ppi[ARCH_TIMER_PHYS_NONSECURE_PPI]);
	clk->set_state_shutdown(clk);
	return 0;
}

int arch_timer_cpu_pm_notify(struct notifier_block *self, unsigned long action, void *hcpu)
{
	if (action == CPU_PM_ENTER) {
		*saved_cntkctl.local() = read_cntkctl();
		cpumask_clear_cpu(smp_processor_id(), &evtstrm_available);
	} else if (action == CPU_PM_ENTER_FAILED || action == CPU_PM_EXIT) {
		write_cntkctl((u32)*saved_cntkctl.local());
		if (elf_hwcap & HWCAP_EVTSTRM)
			cpumask_set_cpu(smp_processor_id(), &evtstrm_available);
	}
	return NOTIFY_OK;
}

struct notifier_block arch_timer_cpu_pm_notifier = {
	.notifier_call = arch_timer_cpu_pm_notify,
};

// ---- memory-mapped timer frames ----

#define CNTTIDR 0x08
#define CNTTIDR_VIRT(n) (1u << ((n) * 4 + 1))
#define CNTACR(n) (0x40 + ((n) * 4))
#define CNTACR_RPCT (1u << 0)
#define CNTACR_RVCT (1u << 1)
#define CNTACR_RFRQ (1u << 2)
#define CNTACR_RVOFF (1u << 3)
#define CNTACR_RWVT (1u << 4)
#define CNTACR_RWPT (1u << 5)

#define CNTPCT_LO 0x00
#define CNTVCT_LO 0x08
#define CNTFRQ 0x10
#define CNTP_CVAL_LO 0x20
#define CNTP_CTL 0x2c
#define CNTV_CVAL_LO 0x30
#define CNTV_CTL 0x3c

#define ARCH_TIMER_MEM_MAX_FRAMES 8

struct arch_timer_mem_frame {
	bool valid;
	phys_addr_t cntbase;
	size_t size;
	int phys_irq;
	int virt_irq;
};

struct arch_timer_mem {
	phys_addr_t cntctlbase;
	size_t size;
	struct arch_timer_mem_frame frame[ARCH_TIMER_MEM_MAX_FRAMES];
};

struct arch_timer {
	void __iomem *base;
	struct clock_event_device evt;
};

constinit struct arch_timer *arch_timer_mem;
constinit bool arch_timer_mem_use_virtual;

inline struct arch_timer *to_arch_timer(struct clock_event_device *e)
{
	return (struct arch_timer *)((char *)e - __builtin_offsetof(struct arch_timer, evt));
}

inline u8 __iomem *frame_reg(struct clock_event_device *clk, unsigned int off)
{
	return (u8 __iomem *)to_arch_timer(clk)->base + off;
}

// High, low, high again until both high words agree.
u64 read_frame_counter(void __iomem *base, unsigned int lo)
{
	u32 vct_lo, vct_hi, tmp_hi;
	do {
		vct_hi = readl_relaxed((u8 __iomem *)base + lo + 4);
		vct_lo = readl_relaxed((u8 __iomem *)base + lo);
		tmp_hi = readl_relaxed((u8 __iomem *)base + lo + 4);
	} while (vct_hi != tmp_hi);
	return ((u64)vct_hi << 32) | vct_lo;
}

irqreturn_t mem_timer_handler(struct clock_event_device *evt, unsigned int ctl)
{
	u32 ctrl = readl_relaxed(frame_reg(evt, ctl));
	if (!(ctrl & ARCH_TIMER_CTRL_IT_STAT))
		return IRQ_NONE;
	writel_relaxed(ctrl | ARCH_TIMER_CTRL_IT_MASK, frame_reg(evt, ctl));
	evt->event_handler(evt);
	return IRQ_HANDLED;
}

irqreturn_t arch_timer_handler_phys_mem(int irq, void *dev_id)
{
	return mem_timer_handler((struct clock_event_device *)dev_id, CNTP_CTL);
}

irqreturn_t arch_timer_handler_virt_mem(int irq, void *dev_id)
{
	return mem_timer_handler((struct clock_event_device *)dev_id, CNTV_CTL);
}

int arch_timer_shutdown_phys_mem(struct clock_event_device *clk)
{
	writel_relaxed(readl_relaxed(frame_reg(clk, CNTP_CTL)) & ~ARCH_TIMER_CTRL_ENABLE, frame_reg(clk, CNTP_CTL));
	return 0;
}

int arch_timer_shutdown_virt_mem(struct clock_event_device *clk)
{
	writel_relaxed(readl_relaxed(frame_reg(clk, CNTV_CTL)) & ~ARCH_TIMER_CTRL_ENABLE, frame_reg(clk, CNTV_CTL));
	return 0;
}

void set_next_event_mem(unsigned long evt, struct clock_event_device *clk, unsigned int ctl, unsigned int cval,
			unsigned int cnt)
{
	u32 ctrl = readl_relaxed(frame_reg(clk, ctl));
	if (ctrl & ARCH_TIMER_CTRL_ENABLE) {
		ctrl &= ~ARCH_TIMER_CTRL_ENABLE;
		writel_relaxed(ctrl, frame_reg(clk, ctl));
	}
	ctrl |= ARCH_TIMER_CTRL_ENABLE;
	ctrl &= ~ARCH_TIMER_CTRL_IT_MASK;
	u64 c = read_frame_counter(to_arch_timer(clk)->base, cnt) + evt;
	writel_relaxed((u32)c, frame_reg(clk, cval));
	writel_relaxed((u32)(c >> 32), frame_reg(clk, cval + 4));
	writel_relaxed(ctrl, frame_reg(clk, ctl));
}

int arch_timer_set_next_event_phys_mem(unsigned long evt, struct clock_event_device *clk)
{
	set_next_event_mem(evt, clk, CNTP_CTL, CNTP_CVAL_LO, CNTPCT_LO);
	return 0;
}

int arch_timer_set_next_event_virt_mem(unsigned long evt, struct clock_event_device *clk)
{
	set_next_event_mem(evt, clk, CNTV_CTL, CNTV_CVAL_LO, CNTVCT_LO);
	return 0;
}

u64 arch_counter_get_cntvct_mem(void)
{
	return read_frame_counter(arch_timer_mem->base, CNTVCT_LO);
}

int __init arch_timer_register(void)
{
	int err;
	int ppi;

	arch_timer_evt = alloc_percpu(struct clock_event_device);
	if (!arch_timer_evt)
		return -ENOMEM;
	ppi = arch_timer_ppi[arch_timer_uses_ppi];
	switch (arch_timer_uses_ppi) {
	case ARCH_TIMER_VIRT_PPI:
		err = request_percpu_irq((unsigned int)ppi, arch_timer_handler_virt, "arch_timer", arch_timer_evt);
		break;
	case ARCH_TIMER_PHYS_SECURE_PPI:
	case ARCH_TIMER_PHYS_NONSECURE_PPI:
	case ARCH_TIMER_HYP_PPI:
		err = request_percpu_irq((unsigned int)ppi, arch_timer_handler_phys, "arch_timer", arch_timer_evt);
		if (!err && arch_timer_uses_ppi == ARCH_TIMER_PHYS_SECURE_PPI &&
		    arch_timer_ppi[ARCH_TIMER_PHYS_NONSECURE_PPI]) {
			ppi = arch_timer_ppi[ARCH_TIMER_PHYS_NONSECURE_PPI];
			err = request_percpu_irq((unsigned int)ppi, arch_timer_handler_phys, "arch_timer",
						 arch_timer_evt);
			if (err)
				free_percpu_irq((unsigned int)arch_timer_ppi[ARCH_TIMER_PHYS_SECURE_PPI],
						arch_timer_evt);
		}
		break;
	default:
		BUG();
	}
	if (err) {
		pr_err("can't register interrupt %d (%d)\n", ppi, err);
		goto out_free;
	}
	err = cpu_pm_register_notifier(&arch_timer_cpu_pm_notifier);
	if (err)
		goto out_unreg_notify;
	err = cpuhp_setup_state(CPUHP_AP_ARM_ARCH_TIMER_STARTING, "clockevents/arm/arch_timer:starting",
				arch_timer_starting_cpu, arch_timer_dying_cpu);
	if (err)
		goto out_unreg_cpupm;
	return 0;

out_unreg_cpupm:
	(void)cpu_pm_unregister_notifier(&arch_timer_cpu_pm_notifier);
out_unreg_notify:
	free_percpu_irq((unsigned int)arch_timer_ppi[arch_timer_uses_ppi], arch_timer_evt);
	if (arch_timer_uses_ppi == ARCH_TIMER_PHYS_SECURE_PPI && arch_timer_ppi[ARCH_TIMER_PHYS_NONSECURE_PPI])
		free_percpu_irq((unsigned int)arch_timer_ppi[ARCH_TIMER_PHYS_NONSECURE_PPI], arch_timer_evt);
out_free:
	free_percpu(arch_timer_evt);
	arch_timer_evt = nullptr;
	return err;
}

u32 __init arch_timer_of_configure_rate(u32 rate, struct device_node *np)
{
	// Firmware that did not program CNTFRQ says it in the tree.
	if (of_property_read_u32(np, "clock-frequency", &arch_timer_rate))
		arch_timer_rate = rate;
	if (!arch_timer_rate)
		pr_warn("frequency not available\n");
	WARN_ON(arch_timer_rate && arch_timer_rate < 1000000);
	return arch_timer_rate;
}

enum arch_timer_ppi_nr __init arch_timer_select_ppi(void)
{
	// Entered in hypervisor mode, the kernel owns the physical timers.
	if (is_hyp_mode_available())
		return ARCH_TIMER_PHYS_SECURE_PPI;
	if (arch_timer_ppi[ARCH_TIMER_VIRT_PPI])
		return ARCH_TIMER_VIRT_PPI;
	return ARCH_TIMER_PHYS_SECURE_PPI;
}

void __init arch_timer_banner(unsigned int type)
{
	pr_info("%s%s%s timer(s) running at %lu.%02luMHz (%s%s%s).\n",
		type & ARCH_TIMER_TYPE_CP15 ? "cp15" : "",
		type == (ARCH_TIMER_TYPE_CP15 | ARCH_TIMER_TYPE_MEM) ? " and " : "",
		type & ARCH_TIMER_TYPE_MEM ? "mmio" : "", (unsigned long)arch_timer_rate / 1000000,
		(unsigned long)(arch_timer_rate / 10000) % 100,
		type & ARCH_TIMER_TYPE_CP15 ? (uses_virt() ? "virt" : "phys") : "",
		type == (ARCH_TIMER_TYPE_CP15 | ARCH_TIMER_TYPE_MEM) ? "/" : "",
		type & ARCH_TIMER_TYPE_MEM ? (arch_timer_mem_use_virtual ? "virt" : "phys") : "");
}

void __init arch_counter_register(unsigned int type)
{
	u64 start_count;
	int width;

	if (type & ARCH_TIMER_TYPE_CP15) {
		arch_timer_read_counter = uses_virt() ? arch_counter_get_cntvct : arch_counter_get_cntpct;
		clocksource_counter.vdso_clock_mode = VDSO_CLOCKMODE_ARCHTIMER;
	} else {
		arch_timer_read_counter = arch_counter_get_cntvct_mem;
	}
	width = arch_counter_get_width_for(arch_timer_rate);
	clocksource_counter.mask = width >= 64 ? ~0ULL : (1ULL << width) - 1;
	cyclecounter.mask = clocksource_counter.mask;
	clocksource_counter.read = arch_counter_read;
	if (!arch_counter_suspend_stop)
		clocksource_counter.flags |= CLOCK_SOURCE_SUSPEND_NONSTOP;
	start_count = arch_timer_read_counter();
	INIT_LIST_HEAD(&clocksource_counter.list);
	(void)clocksource_register_hz(&clocksource_counter, arch_timer_rate);
	cyclecounter.mult = clocksource_counter.mult;
	cyclecounter.shift = clocksource_counter.shift;
	arch_timer_kvm_info.timecounter_start = start_count;
	sched_clock_register(arch_timer_read_counter, width, arch_timer_rate);
}

int __init arch_timer_arch_init(void)
{
	if (arch_timer_rate == 0)
		return -ENXIO;
	arch_delay_timer.read_current_timer = arch_timer_read_counter_long;
	arch_delay_timer.freq = arch_timer_rate;
	register_current_timer_delay(&arch_delay_timer);
	return 0;
}

int __init arch_timer_common_init(void)
{
	arch_timer_banner(arch_timers_present);
	arch_counter_register(arch_timers_present);
	return arch_timer_arch_init();
}

// Both kinds described: the one probed second runs the common part.
bool __init arch_timer_needs_of_probing(void)
{
	bool needs = false;
	unsigned int mask = ARCH_TIMER_TYPE_CP15 | ARCH_TIMER_TYPE_MEM;

	if ((arch_timers_present & mask) == mask)
		return false;
	struct device_node *dn = of_find_compatible_node(nullptr, nullptr,
							 arch_timers_present & ARCH_TIMER_TYPE_CP15 ? "arm,armv7-timer-mem"
												      : "arm,armv7-timer");
	if (!dn)
		dn = arch_timers_present & ARCH_TIMER_TYPE_CP15 ? nullptr
								: of_find_compatible_node(nullptr, nullptr, "arm,armv8-timer");
	if (dn && of_device_is_available(dn))
		needs = true;
	of_node_put(dn);
	return needs;
}

int __init arch_timer_of_init(struct device_node *np)
{
	int i, irq, ret;
	u32 rate;

	if (arch_timers_present & ARCH_TIMER_TYPE_CP15) {
		pr_warn("multiple nodes in dt, skipping\n");
		return 0;
	}
	bool has_names = of_property_read_bool(np, "interrupt-names");
	for (i = ARCH_TIMER_PHYS_SECURE_PPI; i < ARCH_TIMER_MAX_TIMER_PPI; i++) {
		irq = has_names ? of_irq_get_byname(np, arch_timer_ppi_names[i]) : of_irq_get(np, i);
		if (irq > 0)
			arch_timer_ppi[i] = irq;
	}
	arch_timer_kvm_info.virtual_irq = arch_timer_ppi[ARCH_TIMER_VIRT_PPI];

	rate = arch_timer_rate ? arch_timer_rate : arch_timer_of_configure_rate(read_cntfrq(), np);
	/*
	 * Without a rate, clock-event configuration would divide by zero:
	 * refuse the timer before anything is requested or registered.
	 */
	if (!rate)
		return -ENXIO;
	arch_timers_present |= ARCH_TIMER_TYPE_CP15;

	arch_timer_c3stop = !of_property_read_bool(np, "always-on");
	if (of_property_read_bool(np, "arm,cpu-registers-not-fw-configured"))
		arch_timer_uses_ppi = ARCH_TIMER_PHYS_SECURE_PPI;
	else
		arch_timer_uses_ppi = arch_timer_select_ppi();
	if (!arch_timer_ppi[arch_timer_uses_ppi]) {
		pr_err("No interrupt available, giving up\n");
		return -EINVAL;
	}
	arch_counter_suspend_stop = of_property_read_bool(np, "arm,no-tick-in-suspend");

	ret = arch_timer_register();
	if (ret)
		return ret;
	if (arch_timer_needs_of_probing())
		return 0;
	return arch_timer_common_init();
}

int __init arch_timer_mem_frame_register(struct arch_timer_mem_frame *frame)
{
	int irq = arch_timer_mem_use_virtual ? frame->virt_irq : frame->phys_irq;
	irq_handler_t func;

	if (!irq) {
		pr_err("Frame missing %s irq.\n", arch_timer_mem_use_virtual ? "virt" : "phys");
		return -EINVAL;
	}
	if (!request_mem_region(frame->cntbase, frame->size, "arch_mem_timer"))
		return -EBUSY;
	void __iomem *base = ioremap(frame->cntbase, frame->size);
	if (!base) {
		pr_err("Can't map frame's registers\n");
		return -ENXIO;
	}
	auto *t = (struct arch_timer *)kzalloc(sizeof(struct arch_timer), GFP_KERNEL);
	if (!t) {
		iounmap(base);
		return -ENOMEM;
	}
	t->base = base;
	struct clock_event_device *clk = &t->evt;
	clk->features = CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_DYNIRQ;
	clk->name = "arch_mem_timer";
	clk->rating = 400;
	clk->cpumask = cpu_possible_mask;
	if (arch_timer_mem_use_virtual) {
		clk->set_state_shutdown = arch_timer_shutdown_virt_mem;
		clk->set_state_oneshot_stopped = arch_timer_shutdown_virt_mem;
		clk->set_next_event = arch_timer_set_next_event_virt_mem;
		func = arch_timer_handler_virt_mem;
	} else {
		clk->set_state_shutdown = arch_timer_shutdown_phys_mem;
		clk->set_state_oneshot_stopped = arch_timer_shutdown_phys_mem;
		clk->set_next_event = arch_timer_set_next_event_phys_mem;
		func = arch_timer_handler_phys_mem;
	}
	clk->set_state_shutdown(clk);
	arch_timer_mem = t;
	clockevents_config_and_register(clk, arch_timer_rate, 0xf, 0xffffffffUL);
	if (request_irq((unsigned int)irq, func, IRQR_TIMER, "arch_mem_timer", clk)) {
		pr_err("Failed to request mem timer irq\n");
		return -EINVAL;
	}
	arch_timers_present |= ARCH_TIMER_TYPE_MEM;
	return 0;
}

struct arch_timer_mem_frame *__init arch_timer_mem_find_best_frame(struct arch_timer_mem *timer_mem)
{
	struct arch_timer_mem_frame *frame, *best_frame = nullptr;
	void __iomem *cntctlbase = ioremap(timer_mem->cntctlbase, timer_mem->size);
	if (!cntctlbase) {
		pr_err("Can't map CNTCTLBase @ %pa\n", &timer_mem->cntctlbase);
		return nullptr;
	}
	u32 cnttidr = readl_relaxed((u8 __iomem *)cntctlbase + CNTTIDR);
	for (unsigned int i = 0; i < ARCH_TIMER_MEM_MAX_FRAMES; i++) {
		u32 cntacr = CNTACR_RFRQ | CNTACR_RWPT | CNTACR_RPCT | CNTACR_RWVT | CNTACR_RVOFF | CNTACR_RVCT;
		frame = &timer_mem->frame[i];
		if (!frame->valid)
			continue;
		// What sticks is what this frame lets us do.
		writel_relaxed(cntacr, (u8 __iomem *)cntctlbase + CNTACR(i));
		cntacr = readl_relaxed((u8 __iomem *)cntctlbase + CNTACR(i));
		if ((cnttidr & CNTTIDR_VIRT(i)) && !(~cntacr & (CNTACR_RWVT | CNTACR_RVCT))) {
			best_frame = frame;
			arch_timer_mem_use_virtual = true;
			break;
		}
		if (~cntacr & (CNTACR_RWPT | CNTACR_RPCT))
			continue;
		best_frame = frame;
	}
	iounmap(cntctlbase);
	return best_frame;
}

int __init arch_timer_mem_of_init(struct device_node *np)
{
	struct arch_timer_mem *timer_mem;
	struct arch_timer_mem_frame *frame;
	struct device_node *frame_node;
	struct resource res;
	int ret = -EINVAL;
	u32 rate;

	timer_mem = (struct arch_timer_mem *)kzalloc(sizeof(*timer_mem), GFP_KERNEL);
	if (!timer_mem)
		return -ENOMEM;
	if (of_address_to_resource(np, 0, &res))
		goto out;
	timer_mem->cntctlbase = res.start;
	timer_mem->size = resource_size(&res);

	for_each_available_child_of_node(np, frame_node) {
		u32 n;
		if (of_property_read_u32(frame_node, "frame-number", &n)) {
			pr_err(FW_BUG "Missing frame-number.\n");
			of_node_put(frame_node);
			goto out;
		}
		if (n >= ARCH_TIMER_MEM_MAX_FRAMES) {
			pr_err(FW_BUG "Wrong frame-number, only 0-%u are permitted.\n", ARCH_TIMER_MEM_MAX_FRAMES - 1);
			of_node_put(frame_node);
			goto out;
		}
		frame = &timer_mem->frame[n];
		if (frame->valid) {
			pr_err(FW_BUG "Duplicated frame-number.\n");
			of_node_put(frame_node);
			goto out;
		}
		if (of_address_to_resource(frame_node, 0, &res)) {
			of_node_put(frame_node);
			goto out;
		}
		frame->cntbase = res.start;
		frame->size = resource_size(&res);
		frame->virt_irq = (int)irq_of_parse_and_map(frame_node, ARCH_TIMER_VIRT_SPI);
		frame->phys_irq = (int)irq_of_parse_and_map(frame_node, ARCH_TIMER_PHYS_SPI);
		frame->valid = true;
	}

	frame = arch_timer_mem_find_best_frame(timer_mem);
	if (!frame) {
		pr_err("Unable to find a suitable frame in timer @ %pa\n", &timer_mem->cntctlbase);
		ret = -EINVAL;
		goto out;
	}
	{
		void __iomem *base = ioremap(frame->cntbase, frame->size);
		if (base) {
			rate = readl_relaxed((u8 __iomem *)base + CNTFRQ);
			iounmap(base);
		} else {
			pr_err("Unable to map frame @ %pa\n", &frame->cntbase);
			rate = 0;
		}
	}
	if (!arch_timer_rate)
		rate = arch_timer_of_configure_rate(rate, np);
	// As for the coprocessor timer: no rate, no timer.
	if (!arch_timer_rate) {
		ret = -ENXIO;
		goto out;
	}
	ret = arch_timer_mem_frame_register(frame);
	if (!ret && !arch_timer_needs_of_probing())
		ret = arch_timer_common_init();
out:
	kfree(timer_mem);
	return ret;
}

int __init early_evtstrm_cfg(char *buf)
{
	bool on;
	int ret = kstrtobool(buf, &on);
	if (ret)
		return ret;
	evtstrm_enable = on;
	return 0;
}

} // namespace

early_param("clocksource.arm_arch_timer.evtstrm", early_evtstrm_cfg);

TIMER_OF_DECLARE(armv7_arch_timer, "arm,armv7-timer", arch_timer_of_init);
TIMER_OF_DECLARE(armv8_arch_timer, "arm,armv8-timer", arch_timer_of_init);
TIMER_OF_DECLARE(armv7_arch_timer_mem, "arm,armv7-timer-mem", arch_timer_mem_of_init);

extern "C" u32 arch_timer_get_rate(void)
{
	return arch_timer_rate;
}

extern "C" bool arch_timer_evtstrm_available(void)
{
	return cpumask_test_cpu(raw_smp_processor_id(), &evtstrm_available);
}

/*
 * The host's time for a guest, through the vendor hypervisor service.
 * TODO: the call itself through the firmware conduit; no firmware this
 * kernel runs on offers the service, so without one it is refused.
 */
extern "C" int kvm_arch_ptp_get_crosststamp(u64 *cycle, struct timespec64 *ts, struct clocksource **cs)
{
	if (arm_smccc_1_1_get_conduit() == SMCCC_CONDUIT_NONE)
		return -EOPNOTSUPP;
	return -EOPNOTSUPP;
}

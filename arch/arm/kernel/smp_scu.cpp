// Snoop control unit: coherency on, the core count and each core's power mode.
#include <asm/smp_scu.h>
#include <asm/io.h>
#include <asm/setup.h>
#include <asm/procinfo.h>
#include <telvo/smp.h>
#include <telvo/errno.h>
#if defined(__arm__)
#include <asm/cacheflush.h>
#endif

namespace {

constexpr unsigned long SCU_CTRL = 0x00;
constexpr unsigned long SCU_CONFIG = 0x04;
constexpr unsigned long SCU_CPU_STATUS = 0x08;
constexpr unsigned long SCU_CA9_DIAG = 0x30;
constexpr u32 SCU_ENABLE = 1u << 0;
constexpr u32 SCU_STANDBY_ENABLE = 1u << 5;
constexpr u32 SCU_PM_POWER_MASK = 3;

inline void __iomem *reg(void __iomem *base, unsigned long off)
{
	return (u8 __iomem *)base + off;
}

// The physical core: affinity level 0 of the CPU's hardware id.
unsigned int core_of(unsigned int logical_cpu)
{
	return __cpu_logical_map[logical_cpu] & 0xff;
}

int set_power_mode(void __iomem *scu_base, unsigned int cpu, unsigned int mode)
{
	if (mode > 3 || mode == 1 || cpu > 3)
		return -EINVAL;
	u8 val = readb_relaxed(reg(scu_base, SCU_CPU_STATUS + cpu));
	val = (u8)((val & ~SCU_PM_POWER_MASK) | mode);
	writeb_relaxed(val, reg(scu_base, SCU_CPU_STATUS + cpu));
	return 0;
}

} // namespace

extern "C" {

void scu_enable(void __iomem *scu_base)
{
	bool cortex_a9 = (processor_id & 0xff0ffff0) == 0x410fc090;

	// Cortex-A9: speculative line fills go through the SCU's diagnostic bit.
	if (cortex_a9) {
		u32 diag = readl_relaxed(reg(scu_base, SCU_CA9_DIAG));
		if (!(diag & 1))
			writel_relaxed(diag | 1, reg(scu_base, SCU_CA9_DIAG));
	}
	u32 ctrl = readl_relaxed(reg(scu_base, SCU_CTRL));
	if (ctrl & SCU_ENABLE)
		return;
	ctrl |= SCU_ENABLE;
	// Standby from Cortex-A9 r2p0 on.
	if (cortex_a9 && (processor_id & 0x00f0000f) >= 0x00200000)
		ctrl |= SCU_STANDBY_ENABLE;
	writel_relaxed(ctrl, reg(scu_base, SCU_CTRL));
#if defined(__arm__)
	// What this CPU wrote before coherency must reach the others.
	v7_flush_kern_cache_all();
#endif
}

unsigned int scu_get_core_count(void __iomem *scu_base)
{
	return (readl_relaxed(reg(scu_base, SCU_CONFIG)) & 0x03) + 1;
}

int scu_power_mode(void __iomem *scu_base, unsigned int mode)
{
	return set_power_mode(scu_base, core_of(smp_processor_id()), mode);
}

int scu_cpu_power_enable(void __iomem *scu_base, unsigned int logical_cpu)
{
	return set_power_mode(scu_base, core_of(logical_cpu), SCU_PM_NORMAL);
}

int scu_get_cpu_power_mode(void __iomem *scu_base, unsigned int logical_cpu)
{
	unsigned int cpu = core_of(logical_cpu);

	if (cpu > 3)
		return -EINVAL;
	return readb_relaxed(reg(scu_base, SCU_CPU_STATUS + cpu)) & SCU_PM_POWER_MASK;
}

} // extern "C"

#pragma once
// The snoop control unit of multi-core Cortex-A9 and ARM11 MPCore systems.
#include <telvo/types.h>
#include <asm/io.h>

#define SCU_PM_NORMAL 0
#define SCU_PM_DORMANT 2
#define SCU_PM_POWEROFF 3

extern "C" {
void scu_enable(void __iomem *scu_base);
unsigned int scu_get_core_count(void __iomem *scu_base);
// The calling CPU's power mode: -EINVAL for mode 1, a mode above 3 or a core above 3.
int scu_power_mode(void __iomem *scu_base, unsigned int mode);
int scu_cpu_power_enable(void __iomem *scu_base, unsigned int logical_cpu);
int scu_get_cpu_power_mode(void __iomem *scu_base, unsigned int logical_cpu);
}

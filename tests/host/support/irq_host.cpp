// Host stand-ins of the interrupt code's architecture hooks.
#include <telvo/irq.h>

// As the image's machines: the 16 legacy interrupt numbers.
extern "C" int arch_probe_nr_irqs(void)
{
	nr_irqs = NR_IRQS;
	return NR_IRQS;
}

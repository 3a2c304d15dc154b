// A memory-mapped counter register as a clock source.
#include <telvo/clocksource.h>
#include <telvo/slab.h>
#include <telvo/errno.h>
#include <telvo/init.h>
#include <asm/io.h>

struct clocksource_mmio {
	void __iomem *reg;
	struct clocksource clksrc;
};

static inline struct clocksource_mmio *to_mmio_clksrc(struct clocksource *c)
{
	return (struct clocksource_mmio *)((char *)c - __builtin_offsetof(struct clocksource_mmio, clksrc));
}

extern "C" u64 clocksource_mmio_readl_up(struct clocksource *c)
{
	return (u64)readl_relaxed(to_mmio_clksrc(c)->reg);
}

extern "C" u64 clocksource_mmio_readl_down(struct clocksource *c)
{
	return ~(u64)readl_relaxed(to_mmio_clksrc(c)->reg) & c->mask;
}

extern "C" u64 clocksource_mmio_readw_up(struct clocksource *c)
{
	return (u64)readw_relaxed(to_mmio_clksrc(c)->reg);
}

extern "C" u64 clocksource_mmio_readw_down(struct clocksource *c)
{
	return ~(u64)readw_relaxed(to_mmio_clksrc(c)->reg) & c->mask;
}

extern "C" int __init clocksource_mmio_init(void *base, const char *name, unsigned long hz, int rating,
					    unsigned int bits, u64 (*read)(struct clocksource *))
{
	if (bits > 64 || bits < 16)
		return -EINVAL;
	auto *cs = (struct clocksource_mmio *)kzalloc(sizeof(struct clocksource_mmio), GFP_KERNEL);
	if (!cs)
		return -ENOMEM;
	cs->reg = base;
	cs->clksrc.name = name;
	cs->clksrc.rating = rating;
	cs->clksrc.read = read;
	cs->clksrc.mask = ~0ULL >> (64 - bits);
	cs->clksrc.flags = CLOCK_SOURCE_IS_CONTINUOUS;
	INIT_LIST_HEAD(&cs->clksrc.list);
	return __clocksource_register_scale(&cs->clksrc, 1, (u32)hz);
}

// RAM banks from the boot information and from "mem=" options.
#include <asm/memory.h>
#include <asm/setup.h>
#include <telvo/memblock.h>
#include <telvo/cmdline.h>
#include <telvo/printk.h>
#include <telvo/errno.h>

namespace {

constexpr u64 PHYS_LIMIT = 0xffffffffULL;

// The part of a bank the kernel can use, with the reason when none.
int usable_bank(u64 start, u64 size, u64 *base, u64 *len)
{
	u64 aligned = (start + PAGE_SIZE - 1) & ~(u64)(PAGE_SIZE - 1);
	u64 phys_offset = PHYS_OFFSET;

	if (aligned > start + size)
		size = 0;
	else
		size = start + size - aligned;

	if (aligned > PHYS_LIMIT) {
		pr_crit("Ignoring memory at 0x%08llx outside 32-bit physical address space\n", start);
		return -EINVAL;
	}
	if (aligned + size > PHYS_LIMIT) {
		pr_crit("Truncating memory at 0x%08llx to fit in 32-bit physical address space\n", start);
		// One page is lost after the final rounding.
		size = PHYS_LIMIT - aligned;
	}
	if (aligned < phys_offset) {
		if (aligned + size <= phys_offset) {
			pr_info("Ignoring memory below PHYS_OFFSET: 0x%08llx-0x%08llx\n", aligned, aligned + size);
			return -EINVAL;
		}
		pr_info("Ignoring memory below PHYS_OFFSET: 0x%08llx-0x%08llx\n", aligned, phys_offset);
		size -= phys_offset - aligned;
		aligned = phys_offset;
	}
	size &= ~(u64)(PAGE_SIZE - 1) & 0xffffffffULL;
	if (!size)
		return -EINVAL;
	*base = aligned;
	*len = size;
	return 0;
}

} // namespace

extern "C" {

int arm_add_memory(u64 start, u64 size)
{
	u64 base, len;
	int err = usable_bank(start, size, &base, &len);

	if (err)
		return err;
	return memblock_add((phys_addr_t)base, (phys_addr_t)len);
}

/*
 * A first option whose bank is refused would leave no memory at all; the
 * memory found so far is kept and the option ignored.
 */
int arm_mem_option(const char *p, bool *usermem)
{
	char *endp;
	u64 size = memparse(p, &endp);
	u64 start = PHYS_OFFSET;

	if (*endp == '@')
		start = memparse(endp + 1, &endp);

	u64 base, len;
	int err = endp == p ? -EINVAL : usable_bank(start, size, &base, &len);
	if (!*usermem) {
		if (err) {
			pr_err("Ignoring mem=%s: no usable memory in it\n", p);
			return 0;
		}
		*usermem = true;
		phys_addr_t dram = memblock_start_of_DRAM();
		(void)memblock_remove(dram, memblock_end_of_DRAM() - dram);
	}
	if (!err)
		(void)memblock_add((phys_addr_t)base, (phys_addr_t)len);
	return 0;
}

} // extern "C"

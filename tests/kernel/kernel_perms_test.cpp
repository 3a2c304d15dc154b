// The kernel's section permissions after start-up: text and read-only data
// refuse writes, data stays writable.
#include "ktest.h"
#include "ktest_oops.h"
#include <telvo/init.h>
#include <telvo/kernel.h>
#include <telvo/sprintf.h>
#include <telvo/sections.h>
#include <asm/pgtable.h>
#include <asm/memory.h>

namespace {

const u32 ro_word = 0x13572468;

void write_text(void *arg)
{
	*(volatile u32 *)arg = 0;
}

} // namespace

KTEST(kernel_perms, text_and_rodata_sections_are_read_only)
{
	if (!rodata_enabled)
		return;
	for (unsigned long a = (unsigned long)_stext; a < (unsigned long)__init_begin; a += SECTION_SIZE)
		KEXPECT_EQ(swapper_pg_dir[a >> SECTION_SHIFT] & 0x8400u, 0x8400u);
	// Data stays writable by the kernel.
	KEXPECT_EQ(swapper_pg_dir[(unsigned long)_sdata >> SECTION_SHIFT] & 0x8400u, 0x400u);
}

// A write into text or read-only data is a section permission fault.
KTEST(kernel_perms, writes_into_text_and_rodata_oops)
{
	if (!rodata_enabled)
		return;
	void *targets[] = { (void *)&write_text, (void *)&ro_word };
	for (void *t : targets) {
		char banner[80];
		snprintf(banner, sizeof(banner), "Unable to handle kernel paging request at virtual address %08lx",
			 (unsigned long)t);
		KASSERT_TRUE(expect_oops(write_text, t));
		KEXPECT_TRUE(oops_log_has(banner));
		KEXPECT_TRUE(oops_log_has("Internal error: Oops: 80d [#"));
	}
	KEXPECT_EQ(ro_word, 0x13572468u);
}

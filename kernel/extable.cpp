// The kernel's exception table and the tests for kernel text.
#include <telvo/extable.h>
#include <telvo/printk.h>
#include <telvo/compiler.h>
#include <telvo/system_state.h>
#include <telvo/sections.h>
#include <telvo/rcupdate.h>
#include <telvo/context_tracking.h>

extern "C" {
// Cleared by a build that sorts the table itself.
u32 main_extable_sort_needed __initdata = 1;
}

// The vector page, mapped at the top of the address space, is kernel text.
static constexpr unsigned long GATE_AREA_START = 0xffff0000UL, GATE_AREA_END = 0xffff1000UL;

extern "C" void __init sort_main_extable(void)
{
	if (main_extable_sort_needed && __stop___ex_table - __start___ex_table > 0) {
		pr_notice("Sorting __ex_table...\n");
		sort_extable(__start___ex_table, __stop___ex_table);
	}
}

extern "C" const struct exception_table_entry *search_kernel_exception_table(unsigned long addr)
{
	return search_extable(__start___ex_table, (size_t)(__stop___ex_table - __start___ex_table), addr);
}

// TODO: the module loader's address lookup; no module can be loaded yet.
extern "C" const struct exception_table_entry *search_module_extables(unsigned long addr)
{
	(void)addr;
	return nullptr;
}

// TODO: the tables of BPF programs, once they are compiled.
extern "C" const struct exception_table_entry *search_exception_tables(unsigned long addr)
{
	const struct exception_table_entry *e = search_kernel_exception_table(addr);
	if (!e)
		e = search_module_extables(addr);
	return e;
}

static bool init_kernel_text(unsigned long addr)
{
	return addr >= (unsigned long)_sinittext && addr < (unsigned long)_einittext;
}

extern "C" int core_kernel_text(unsigned long addr)
{
	if (addr >= (unsigned long)_stext && addr < (unsigned long)_etext)
		return 1;
	if (addr >= GATE_AREA_START && addr < GATE_AREA_END)
		return 1;
	return system_state < SYSTEM_FREEING_INITMEM && init_kernel_text(addr);
}

// TODO: module text, tracer trampolines, probe slots and BPF program text;
// none of them exist yet.
static bool other_kernel_text(unsigned long addr)
{
	(void)addr;
	return false;
}

extern "C" int kernel_text_address(unsigned long addr)
{
	if (core_kernel_text(addr))
		return 1;
	/*
	 * The other lookups walk RCU-protected lists, and this may run where
	 * RCU is not watching (a stack dump on the way into idle or during
	 * CPU hot-plug): make it watch for them, as an NMI would.
	 */
	bool no_rcu = !rcu_is_watching();
	if (no_rcu)
		ct_nmi_enter();
	int ret = other_kernel_text(addr);
	if (no_rcu)
		ct_nmi_exit();
	return ret;
}

extern "C" int __kernel_text_address(unsigned long addr)
{
	// Saved traces may hold init code addresses after it was freed.
	return kernel_text_address(addr) || init_kernel_text(addr);
}

extern "C" int func_ptr_is_kernel_text(void *ptr)
{
	// TODO: module text.
	return core_kernel_text((unsigned long)ptr);
}

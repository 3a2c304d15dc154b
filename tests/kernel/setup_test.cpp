// What machine set-up leaves behind: the processor's identity and
// capabilities, the patched division helpers, the machine record and the
// logical CPU map; and devices registered on the running system.
#include "ktest.h"
#include <telvo/arm-smccc.h>
#include <asm/procinfo.h>
#include <asm/cputype.h>
#include <asm/setup.h>
#include <asm/virt.h>
#include <asm/mach/arch.h>
#include <telvo/utsname.h>
#include <telvo/string.h>
#include <telvo/device.h>
#include <telvo/kernfs.h>
#include <telvo/sysfs.h>

extern "C" void __aeabi_uidiv(void);
extern "C" void __aeabi_idiv(void);

namespace {
u32 read_ctr() { u32 v; __asm__("mrc p15, 0, %0, c0, c0, 1" : "=r"(v)); return v; }
u32 read_isar0() { u32 v; __asm__("mrc p15, 0, %0, c0, c2, 0" : "=r"(v)); return v; }

// Through volatile pointers, so the compiler keeps the library calls.
unsigned int (*volatile udiv)(unsigned int, unsigned int) = (unsigned int (*)(unsigned int, unsigned int))__aeabi_uidiv;
int (*volatile sdiv)(int, int) = (int (*)(int, int))__aeabi_idiv;
} // namespace

KTEST(setup, identity_strings)
{
	KEXPECT_EQ(strcmp(init_uts_ns.name.machine, "armv7l"), 0);
	KEXPECT_EQ(strcmp(elf_platform, "v7l"), 0);
	KEXPECT_EQ(cpu_architecture(), CPU_ARCH_ARMv7);
	KEXPECT_EQ(strcmp(machine_name, "Generic DT based system"), 0);
	KEXPECT_EQ(__machine_arch_type, 0xffffffffu);
	KEXPECT_EQ(strcmp(cpu_name, "ARMv7 Processor"), 0);
}

KTEST(setup, capabilities_and_cache_type)
{
	int div = (int)((read_isar0() >> 24) & 0xf);
	KEXPECT_EQ(!!(elf_hwcap & HWCAP_IDIVA), div >= 2 && div < 8);
	KEXPECT_EQ(!!(elf_hwcap & HWCAP_IDIVT), div >= 1 && div < 8);
	// Exclusives exist on every ARMv7 processor: no SWP.
	KEXPECT_EQ(elf_hwcap & HWCAP_SWP, 0u);
	u32 ctr = read_ctr();
	KEXPECT_NE(cacheid & CACHEID_VIPT_NONALIASING, 0u);
	KEXPECT_EQ(!!(cacheid & CACHEID_PIPT), ((ctr >> 14) & 3) == 3);
	KEXPECT_EQ(!!(cacheid & CACHEID_ASID_TAGGED), ((ctr >> 14) & 3) == 1);
}

KTEST(setup, division_patched_exactly_with_idiva)
{
	const u32 *u = (const u32 *)(uintptr_t)__aeabi_uidiv, *s = (const u32 *)(uintptr_t)__aeabi_idiv;
	bool idiva = elf_hwcap & HWCAP_IDIVA;
	KEXPECT_EQ(u[0] == 0xe730f110, idiva);
	KEXPECT_EQ(s[0] == 0xe710f110, idiva);
	if (idiva) {
		KEXPECT_EQ(u[1], 0xe12fff1eu);
		KEXPECT_EQ(s[1], 0xe12fff1eu);
	}
	static const struct {
		unsigned int n, d, q;
	} ucases[] = { { 100, 7, 14 }, { 0xffffffff, 1, 0xffffffff }, { 0xffffffff, 0x10000, 0xffff }, { 5, 9, 0 },
		       { 0x80000000, 3, 0x2aaaaaaa } };
	for (const auto &c : ucases)
		KEXPECT_EQ(udiv(c.n, c.d), c.q);
	static const struct {
		int n, d, q;
	} scases[] = { { -100, 7, -14 }, { 100, -7, -14 }, { -100, -7, 14 }, { (int)0x80000000, -1, (int)0x80000000 },
		       { 7, 100, 0 } };
	for (const auto &c : scases)
		KEXPECT_EQ(sdiv(c.n, c.d), c.q);
}

KTEST(setup, boot_cpu_is_logical_zero)
{
	u32 mpidr;
	__asm__("mrc p15, 0, %0, c0, c0, 5" : "=r"(mpidr));
	KEXPECT_EQ(__cpu_logical_map[0], smp_on_up ? mpidr & 0xffffff : 0u);
	KEXPECT_TRUE(arch_match_cpu_phys_id(0, __cpu_logical_map[0]));
}

namespace {
int releases;
void count_release(struct device *) { releases++; }
} // namespace

KTEST(setup, device_registered_and_removed)
{
	struct device dev = {};
	device_initialize(&dev);
	dev.init_name = "ktsetupdev";
	dev.release = count_release;
	releases = 0;
	KASSERT_EQ(device_add(&dev), 0);
	KEXPECT_TRUE(device_is_registered(&dev));
	struct kernfs_node *kn = kernfs_find_and_get(devices_kset->kobj.sd, "ktsetupdev");
	KEXPECT_NE(kn, nullptr);
	kernfs_put(kn);
	device_unregister(&dev);
	KEXPECT_EQ(releases, 1);
	kn = kernfs_find_and_get(devices_kset->kobj.sd, "ktsetupdev");
	KEXPECT_EQ(kn, nullptr);
}

extern "C" unsigned long __hyp_set_vectors(unsigned long vectors);

KTEST(setup, hyp_stub_refuses_unknown_calls)
{
	if (!is_hyp_mode_available())
		return;
	KEXPECT_EQ(__hyp_set_vectors(0), 0x0badca11ul);
	// Through the calling convention: the stub answers in r0 and leaves
	// r1-r3 alone; a quirk record of another kind is not written.
	struct arm_smccc_res res = {};
	struct arm_smccc_quirk quirk = { 2, { 0x77 } };
	__arm_smccc_hvc(7, 11, 12, 13, 14, 15, 16, 17, &res, &quirk);
	KEXPECT_EQ(res.a0, 0x0badca11ul);
	KEXPECT_EQ(res.a1, 11ul);
	KEXPECT_EQ(res.a3, 13ul);
	KEXPECT_EQ(quirk.state.a6, 0x77ul);
	quirk.id = ARM_SMCCC_QUIRK_KEEP_A6;
	__arm_smccc_hvc(7, 0, 0, 0, 0, 0, 16, 0, &res, &quirk);
	KEXPECT_EQ(quirk.state.a6, 16ul);
	// The virtual counter runs without an offset.
	u64 phys, virt;
	__asm__ volatile("isb\n\tmrrc p15, 0, %Q0, %R0, c14\n\tmrrc p15, 1, %Q1, %R1, c14" : "=r"(phys), "=r"(virt));
	KEXPECT_TRUE(virt - phys < 0x100000000ull || phys - virt < 0x100000000ull);
}

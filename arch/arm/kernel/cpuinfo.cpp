// /proc/cpuinfo: the identity, speed and capabilities of each online CPU.
#include <asm/setup.h>
#include <asm/cpu.h>
#include <asm/procinfo.h>
#include <telvo/seq_file.h>
#include <telvo/cpumask.h>
#include <telvo/percpu.h>

extern "C" {
const char *const proc_arch[17] = {
	"undefined/unknown", "3", "4", "4T", "5", "5T", "5TE", "5TEJ", "6TEJ", "7", "7M",
	"?(12)", "?(13)", "?(14)", "?(15)", "?(16)", "?(17)",
};
}

namespace {

constexpr const char *hwcap_str[] = {
	"swp", "half", "thumb", "26bit", "fastmult", "fpa", "vfp", "edsp", "java", "iwmmxt", "crunch",
	"thumbee", "neon", "vfpv3", "vfpv3d16", "tls", "vfpv4", "idiva", "idivt", "vfpd32", "lpae", "evtstrm",
	nullptr,
};

constexpr const char *hwcap2_str[] = { "aes", "pmull", "sha1", "sha2", "crc32", nullptr };

// BogoMIPS of a delay-loop calibration at 250 Hz.
constexpr unsigned long BOGO_INT = 500000 / 250, BOGO_FRAC = 5000 / 250;

void show_features(struct seq_file *m, const char *const *names, unsigned int caps)
{
	for (unsigned int j = 0; names[j]; j++)
		if (caps & (1u << j))
			seq_printf(m, "%s ", names[j]);
}

int c_show(struct seq_file *m, void *v)
{
	(void)v;
	unsigned int i;

	for_each_online_cpu(i) {
		seq_printf(m, "processor\t: %d\n", i);
		// A uniprocessor has only the boot CPU's own register.
		u32 cpuid = smp_on_up ? per_cpu(cpu_data, i).cpuid : processor_id;
		unsigned long lpj = per_cpu(cpu_data, i).loops_per_jiffy;

		seq_printf(m, "model name\t: %s rev %d (%s)\n", cpu_name, cpuid & 15, elf_platform);
		seq_printf(m, "BogoMIPS\t: %lu.%02lu\n", lpj / BOGO_INT, (lpj / BOGO_FRAC) % 100);
		seq_printf(m, "Features\t: ");
		show_features(m, hwcap_str, elf_hwcap);
		show_features(m, hwcap2_str, elf_hwcap2);
		seq_printf(m, "\nCPU implementer\t: 0x%02x\n", cpuid >> 24);
		seq_printf(m, "CPU architecture: %s\n", proc_arch[cpu_architecture()]);
		if ((cpuid & 0x0008f000) == 0x00000000) {
			seq_printf(m, "CPU part\t: %07x\n", cpuid >> 4);
		} else {
			if ((cpuid & 0x0008f000) == 0x00007000)
				seq_printf(m, "CPU variant\t: 0x%02x\n", (cpuid >> 16) & 127);
			else
				seq_printf(m, "CPU variant\t: 0x%x\n", (cpuid >> 20) & 15);
			seq_printf(m, "CPU part\t: 0x%03x\n", (cpuid >> 4) & 0xfff);
		}
		seq_printf(m, "CPU revision\t: %d\n\n", cpuid & 15);
	}
	seq_printf(m, "Hardware\t: %s\n", machine_name);
	seq_printf(m, "Revision\t: %04x\n", system_rev);
	seq_printf(m, "Serial\t\t: %s\n", system_serial);
	return 0;
}

// One record: the whole text.
void *c_start(struct seq_file *m, loff_t *pos)
{
	(void)m;
	return *pos < 1 ? (void *)1 : nullptr;
}

void *c_next(struct seq_file *m, void *v, loff_t *pos)
{
	(void)m;
	(void)v;
	++*pos;
	return nullptr;
}

void c_stop(struct seq_file *m, void *v)
{
	(void)m;
	(void)v;
}

} // namespace

extern "C" {
// TODO: registered as /proc/cpuinfo by the process filesystem.
const struct seq_operations cpuinfo_op = {
	.start = c_start,
	.stop = c_stop,
	.next = c_next,
	.show = c_show,
};
}

/*
 * Executing a static program: its text is mapped, not read, so a 1 MiB
 * text segment costs about what a 4 KiB one does (aim: at most 1.5 times).
 * Each operation is a user-mode child's kernel_execve, the program's
 * exit_group and the wait for it.
 */
#include "kbench.h"
#include "../../kernel/ktest_exec.h"

namespace {

const char *const bench_argv[] = { "xb", nullptr };
const char *const bench_envp[] = { nullptr };
alignas(4096) const u8 zero_page[4096] = {};

// A program whose one read-execute segment spans text_pages pages of the file.
bool write_text_program(const char *path, unsigned int text_pages)
{
	static const u32 code[] = { 0xe3a00000, 0xe3a070f8, 0xef000000 }; // exit_group(0)
	auto *img = (elf_image *)kmalloc(sizeof(elf_image), GFP_KERNEL);
	struct file *file;
	loff_t pos = 0;
	bool ok = false;

	if (!img)
		return false;
	img->init(code, 3, 2);
	img->ph(0)->p_filesz = img->ph(0)->p_memsz = text_pages * 4096;
	file = filp_open(path, O_CREAT | O_WRONLY | O_TRUNC, 0755);
	if (IS_ERR(file))
		goto out;
	ok = kernel_write(file, img->bytes, sizeof(img->bytes), &pos) == (ssize_t)sizeof(img->bytes);
	for (unsigned int i = 1; ok && i < text_pages; i++)
		ok = kernel_write(file, zero_page, sizeof(zero_page), &pos) == (ssize_t)sizeof(zero_page);
	close_now(file);
out:
	kfree(img);
	return ok;
}

// Written once: the runner measures a floor again after each case.
void exec_loop(struct kbench *b, const char *path, unsigned int text_pages, bool *written)
{
	int ret;

	if (!*written && !(*written = write_text_program(path, text_pages))) {
		printk("kbench: # cannot write %s\n", path);
		return;
	}
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		int status = exec_status(path, bench_argv, bench_envp, &ret);
		kbench_keep(status);
	}
	kbench_stop(b);
}

} // namespace

KBENCH_FLOOR(exec_static_4k_text, 0, 20)
{
	static bool written;
	exec_loop(b, "/xb-4k", 1, &written);
}

KBENCH(exec_static_1m_text, exec_static_4k_text, 0, 20)
{
	static bool written;
	exec_loop(b, "/xb-1m", 256, &written);
}

/*
 * The ELF program loader: 32-bit ARM executables and position-independent
 * programs, with the program interpreter they name, their segments, heap
 * start and the initial stack with the auxiliary vector.
 */
#include <telvo/binfmts.h>
#include <telvo/elf.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/mm.h>
#include <telvo/mman.h>
#include <telvo/sched.h>
#include <telvo/sched/mm.h>
#include <telvo/sched/task.h>
#include <telvo/cred.h>
#include <telvo/user_namespace.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/random.h>
#include <telvo/rwsem.h>
#include <telvo/uaccess.h>
#include <telvo/init.h>
#include <telvo/module.h>
#include <asm/elf.h>
#include <asm/setup.h>
#include <asm/procinfo.h>
#include <asm/ptrace.h>
#include <asm/uaccess.h>
#include <asm/processor.h>
#include "exec_internal.h"

#define PT_LOAD 1
#define PT_INTERP 3
#define PT_GNU_STACK 0x6474E551
#define PF_X 0x1
#define PF_W 0x2
#define PF_R 0x4
#define ELFOSABI_ARM_FDPIC 65
#define EI_OSABI 7

// Auxiliary vector entry types.
#define AT_NULL 0
#define AT_EXECFD 2
#define AT_PHDR 3
#define AT_PHENT 4
#define AT_PHNUM 5
#define AT_PAGESZ 6
#define AT_BASE 7
#define AT_FLAGS 8
#define AT_ENTRY 9
#define AT_UID 11
#define AT_EUID 12
#define AT_GID 13
#define AT_EGID 14
#define AT_PLATFORM 15
#define AT_HWCAP 16
#define AT_CLKTCK 17
#define AT_SECURE 23
#define AT_RANDOM 25
#define AT_HWCAP2 26
#define AT_EXECFN 31
#define AT_SYSINFO_EHDR 33

#define ELF_EXEC_PAGESIZE 4096
#define USER_HZ 100
#define ELF_ET_DYN_BASE 0x400000UL
// The stack top of programs without the full 32-bit address space.
#define STACK_TOP_26BIT 0x4000000UL
#define OVERFLOW_ID 65534

namespace {

int load_elf_binary(struct telvo_binprm *bprm);

struct telvo_binfmt elf_format = {
	.lh = {},
	.module = nullptr,
	.load_binary = load_elf_binary,
	.load_shlib = nullptr,
	.core_dump = nullptr,
	.min_coredump = ELF_EXEC_PAGESIZE,
};

inline unsigned long elf_pagestart(unsigned long v) { return v & ~(unsigned long)(ELF_EXEC_PAGESIZE - 1); }
inline unsigned long elf_pageoffset(unsigned long v) { return v & (ELF_EXEC_PAGESIZE - 1); }
inline unsigned long elf_pagealign(unsigned long v) { return (v + ELF_EXEC_PAGESIZE - 1) & ~(unsigned long)(ELF_EXEC_PAGESIZE - 1); }
inline bool bad_addr(unsigned long x) { return x >= TASK_SIZE; }
// Mapping results at or above the top of user space are errors or unusable.
inline bool BAD_ADDR_VALUE(unsigned long x) { return x >= TASK_SIZE; }

bool elf_can_mmap(struct file *file) { return file->f_op && file->f_op->mmap; }

int make_prot(u32 p_flags)
{
	int prot = 0;

	if (p_flags & PF_R)
		prot |= PROT_READ;
	if (p_flags & PF_W)
		prot |= PROT_WRITE;
	if (p_flags & PF_X)
		prot |= PROT_EXEC;
	return prot;
}

// Exactly len bytes at pos, or -EIO for a short read.
int elf_read(struct file *file, void *buf, size_t len, loff_t pos)
{
	ssize_t rv = kernel_read(file, buf, len, &pos);

	if (unlikely((size_t)rv != len))
		return rv < 0 ? (int)rv : -EIO;
	return 0;
}

// Zeroes from address to the end of its page.
int padzero(unsigned long address)
{
	unsigned long nbyte = elf_pageoffset(address);

	if (nbyte) {
		nbyte = ELF_EXEC_PAGESIZE - nbyte;
		if (address >= TASK_SIZE || TASK_SIZE - address < nbyte)
			return -EFAULT;
		if (__clear_user((void __user *)address, nbyte))
			return -EFAULT;
	}
	return 0;
}

unsigned long elf_map(struct file *filep, unsigned long addr, const struct elf32_phdr *eppnt, int prot, int type,
		      unsigned long total_size)
{
	unsigned long map_addr;
	unsigned long size = eppnt->p_filesz + elf_pageoffset(eppnt->p_vaddr);
	unsigned long off = eppnt->p_offset - elf_pageoffset(eppnt->p_vaddr);

	addr = elf_pagestart(addr);
	size = elf_pagealign(size);
	if (!size)
		return addr;

	// A whole image is reserved at once so that its parts stay together.
	if (total_size) {
		total_size = elf_pagealign(total_size);
		map_addr = vm_mmap(filep, addr, total_size, (unsigned long)prot, (unsigned long)type, off);
		if (!IS_ERR_VALUE(map_addr) && total_size > size)
			vm_munmap(map_addr + size, total_size - size);
	} else {
		map_addr = vm_mmap(filep, addr, size, (unsigned long)prot, (unsigned long)type, off);
	}

	if ((type & MAP_FIXED_NOCLOBBER) && map_addr == (unsigned long)-EEXIST)
		pr_info("%d (%s): Uhuuh, elf segment at %px requested but the memory is mapped already\n",
			task_pid_nr(current), current->comm, (void *)addr);
	return map_addr;
}

// One segment with its zero-filled tail.
unsigned long elf_load(struct file *filep, unsigned long addr, const struct elf32_phdr *eppnt, int prot, int type,
		       unsigned long total_size)
{
	unsigned long zero_start, zero_end;
	unsigned long map_addr;

	if (eppnt->p_filesz) {
		map_addr = elf_map(filep, addr, eppnt, prot, type, total_size);
		if (BAD_ADDR_VALUE(map_addr))
			return map_addr;
		if (eppnt->p_memsz > eppnt->p_filesz) {
			zero_start = map_addr + elf_pageoffset(eppnt->p_vaddr) + eppnt->p_filesz;
			zero_end = map_addr + elf_pageoffset(eppnt->p_vaddr) + eppnt->p_memsz;
			/*
			 * The file's bytes past the segment's end share the page:
			 * a writable segment that cannot clear them would show
			 * them where zeros belong.
			 */
			if (padzero(zero_start) && (prot & PROT_WRITE))
				return (unsigned long)-EFAULT;
		}
	} else {
		map_addr = zero_start = elf_pagestart(addr);
		zero_end = zero_start + elf_pageoffset(eppnt->p_vaddr) + eppnt->p_memsz;
	}
	if (eppnt->p_memsz > eppnt->p_filesz) {
		int error;

		zero_start = elf_pagealign(zero_start);
		zero_end = elf_pagealign(zero_end);
		error = vm_brk_flags(zero_start, zero_end - zero_start, (prot & PROT_EXEC) ? VM_EXEC : 0);
		if (error)
			map_addr = (unsigned long)error;
	}
	return map_addr;
}

// The span of the loadable segments, from the first page to the last byte.
unsigned long total_mapping_size(const struct elf32_phdr *phdr, int nr)
{
	int first_idx = -1, last_idx = -1;

	for (int i = 0; i < nr; i++) {
		if (phdr[i].p_type == PT_LOAD) {
			last_idx = i;
			if (first_idx == -1)
				first_idx = i;
		}
	}
	if (first_idx == -1)
		return 0;
	return phdr[last_idx].p_vaddr + phdr[last_idx].p_memsz - elf_pagestart(phdr[first_idx].p_vaddr);
}

// The largest power-of-two alignment of the loadable segments, page at least.
unsigned long maximum_alignment(const struct elf32_phdr *cmds, int nr)
{
	unsigned long alignment = 0;

	for (int i = 0; i < nr; i++) {
		if (cmds[i].p_type == PT_LOAD) {
			unsigned long p_align = cmds[i].p_align;

			if (p_align & (p_align - 1))
				continue;
			if (p_align > alignment)
				alignment = p_align;
		}
	}
	return alignment ? elf_pagealign(alignment) : 0;
}

// Segment bounds that keep it inside user space.
bool segment_out_of_bounds(const struct elf32_phdr *p, unsigned long k)
{
	return bad_addr(k) || p->p_filesz > p->p_memsz || p->p_memsz > TASK_SIZE || TASK_SIZE - p->p_memsz < k;
}

} // namespace

extern "C" {

// The program header table, or null when it is unusable or unreadable.
struct elf32_phdr *load_elf_phdrs(const struct elf32_hdr *elf_ex, struct file *elf_file)
{
	unsigned int size = elf_phdr_table_size(elf_ex);
	struct elf32_phdr *elf_phdata;

	if (!size)
		return nullptr;
	elf_phdata = (struct elf32_phdr *)kmalloc(size, GFP_KERNEL);
	if (!elf_phdata)
		return nullptr;
	if (elf_read(elf_file, elf_phdata, size, elf_ex->e_phoff) < 0) {
		kfree(elf_phdata);
		return nullptr;
	}
	return elf_phdata;
}

} // extern "C"

namespace {

uid_t munged_uid(struct user_namespace *ns, kuid_t id)
{
	uid_t v = from_kuid(ns, id);
	return v == (uid_t)-1 ? OVERFLOW_ID : v;
}

gid_t munged_gid(struct user_namespace *ns, kgid_t id)
{
	gid_t v = from_kgid(ns, id);
	return v == (gid_t)-1 ? OVERFLOW_ID : v;
}

// The initial stack: argc, argv, envp, the auxiliary vector.
int create_elf_tables(struct telvo_binprm *bprm, const struct elf32_hdr *exec, unsigned long interp_load_addr,
		      unsigned long e_entry, unsigned long phdr_addr) __no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	unsigned long p = bprm->p;
	int argc = bprm->argc;
	int envc = bprm->envc;
	u32 __user *sp;
	const char *k_platform = elf_platform;
	u32 __user *u_platform = nullptr;
	u32 __user *u_rand_bytes;
	unsigned char k_rand_bytes[16];
	int items, ei_index;
	const struct cred *cred = current_cred();
	struct vm_area_struct *vma;
	unsigned long *elf_info;

	if (k_platform) {
		size_t len = strlen(k_platform) + 1;

		u_platform = (u32 __user *)(p - len);
		p -= len;
		if (copy_to_user(u_platform, k_platform, len))
			return -EFAULT;
	}

	get_random_bytes(k_rand_bytes, sizeof(k_rand_bytes));
	u_rand_bytes = (u32 __user *)(p - sizeof(k_rand_bytes));
	p -= sizeof(k_rand_bytes);
	if (copy_to_user(u_rand_bytes, k_rand_bytes, sizeof(k_rand_bytes)))
		return -EFAULT;

	elf_info = mm->saved_auxv;
	ei_index = 0;
	auto new_aux_ent = [&](unsigned long id, unsigned long val) {
		elf_info[ei_index++] = id;
		elf_info[ei_index++] = val;
	};
	new_aux_ent(AT_SYSINFO_EHDR, mm->context.vdso);
	new_aux_ent(AT_HWCAP, elf_hwcap);
	new_aux_ent(AT_PAGESZ, ELF_EXEC_PAGESIZE);
	new_aux_ent(AT_CLKTCK, USER_HZ);
	new_aux_ent(AT_PHDR, phdr_addr);
	new_aux_ent(AT_PHENT, sizeof(struct elf32_phdr));
	new_aux_ent(AT_PHNUM, exec->e_phnum);
	new_aux_ent(AT_BASE, interp_load_addr);
	new_aux_ent(AT_FLAGS, (bprm->interp_flags & BINPRM_FLAGS_PRESERVE_ARGV0) ? 1 : 0);
	new_aux_ent(AT_ENTRY, e_entry);
	new_aux_ent(AT_UID, munged_uid(cred->user_ns, cred->uid));
	new_aux_ent(AT_EUID, munged_uid(cred->user_ns, cred->euid));
	new_aux_ent(AT_GID, munged_gid(cred->user_ns, cred->gid));
	new_aux_ent(AT_EGID, munged_gid(cred->user_ns, cred->egid));
	new_aux_ent(AT_SECURE, bprm->secureexec);
	new_aux_ent(AT_RANDOM, (unsigned long)u_rand_bytes);
	new_aux_ent(AT_HWCAP2, elf_hwcap2);
	new_aux_ent(AT_EXECFN, bprm->exec);
	if (k_platform)
		new_aux_ent(AT_PLATFORM, (unsigned long)u_platform);
	if (bprm->have_execfd)
		new_aux_ent(AT_EXECFD, (unsigned long)bprm->execfd);
	// AT_NULL, and zeros to the end of the saved copy.
	memset(&elf_info[ei_index], 0, sizeof(mm->saved_auxv) - (size_t)ei_index * sizeof(elf_info[0]));
	ei_index += 2;

	// The words below the random bytes, the stack kept 16-byte aligned.
	items = (argc + 1) + (envc + 1) + 1;
	sp = (u32 __user *)(((unsigned long)u_rand_bytes - (unsigned long)ei_index * 4 - (unsigned long)items * 4) &
			    ~15UL);
	bprm->p = (unsigned long)sp;

	if (down_write_killable(&mm->mmap_lock))
		return -EINTR;
	vma = find_extend_vma_locked(mm, bprm->p);
	up_write(&mm->mmap_lock);
	if (!vma)
		return -EFAULT;

	auto put_word = [&](u32 v) -> bool { return copy_to_user(sp++, &v, sizeof(v)) == 0; };
	if (!put_word((u32)argc))
		return -EFAULT;

	// The pointers to count strings from p on, then a zero word; p moves past them.
	auto put_strings = [&](int n) -> int {
		while (n-- > 0) {
			long len;

			if (!put_word((u32)p))
				return -EFAULT;
			len = strnlen_user((const char __user *)p, MAX_ARG_STRLEN);
			if (!len || len > MAX_ARG_STRLEN)
				return -EINVAL;
			p += (unsigned long)len;
		}
		return put_word(0) ? 0 : -EFAULT;
	};
	p = mm->arg_end = mm->arg_start;
	int err = put_strings(argc);
	if (err)
		return err;
	mm->arg_end = mm->env_start = p;
	err = put_strings(envc);
	if (err)
		return err;
	mm->env_end = p;

	for (int i = 0; i < ei_index; i++)
		if (!put_word((u32)elf_info[i]))
			return -EFAULT;
	return 0;
}

/*
 * Maps the program interpreter; the load address it got, or an error
 * value.
 */
unsigned long load_elf_interp(struct elf32_hdr *interp_elf_ex, struct file *interpreter, unsigned long no_base,
			      struct elf32_phdr *interp_elf_phdata)
{
	struct elf32_phdr *eppnt;
	unsigned long load_addr = 0;
	int load_addr_set = 0;
	unsigned long last_bss = 0, elf_bss = 0;
	int bss_prot = 0;
	unsigned long error = ~0UL;
	unsigned long total_size;
	int i;

	if (interp_elf_ex->e_type != ET_EXEC && interp_elf_ex->e_type != ET_DYN)
		goto out;
	if (!elf_check_arch(interp_elf_ex) || interp_elf_ex->e_ident[EI_OSABI] == ELFOSABI_ARM_FDPIC)
		goto out;
	if (!elf_can_mmap(interpreter))
		goto out;

	total_size = total_mapping_size(interp_elf_phdata, interp_elf_ex->e_phnum);
	if (!total_size) {
		error = (unsigned long)-EINVAL;
		goto out;
	}

	eppnt = interp_elf_phdata;
	for (i = 0; i < interp_elf_ex->e_phnum; i++, eppnt++) {
		if (eppnt->p_type == PT_LOAD) {
			int elf_type = MAP_PRIVATE;
			int elf_prot = make_prot(eppnt->p_flags);
			unsigned long vaddr = 0;
			unsigned long k, map_addr;

			vaddr = eppnt->p_vaddr;
			if (interp_elf_ex->e_type == ET_EXEC || load_addr_set)
				elf_type |= MAP_FIXED;
			else if (no_base && interp_elf_ex->e_type == ET_DYN)
				load_addr = -vaddr;

			map_addr = elf_map(interpreter, load_addr + vaddr, eppnt, elf_prot, elf_type, total_size);
			total_size = 0;
			error = map_addr;
			if (BAD_ADDR_VALUE(map_addr))
				goto out;

			if (!load_addr_set && interp_elf_ex->e_type == ET_DYN) {
				load_addr = map_addr - elf_pagestart(vaddr);
				load_addr_set = 1;
			}

			k = load_addr + eppnt->p_vaddr;
			if (segment_out_of_bounds(eppnt, k)) {
				error = (unsigned long)-ENOMEM;
				goto out;
			}

			k = load_addr + eppnt->p_vaddr + eppnt->p_filesz;
			if (k > elf_bss)
				elf_bss = k;
			k = load_addr + eppnt->p_memsz + eppnt->p_vaddr;
			if (k > last_bss) {
				last_bss = k;
				bss_prot = elf_prot;
			}
		}
	}

	// The zero-fill area of the interpreter's last segment.
	if (padzero(elf_bss)) {
		error = (unsigned long)-EFAULT;
		goto out;
	}
	elf_bss = elf_pagealign(elf_bss);
	last_bss = elf_pagealign(last_bss);
	if (last_bss > elf_bss) {
		int e = vm_brk_flags(elf_bss, last_bss - elf_bss, (bss_prot & PROT_EXEC) ? VM_EXEC : 0);
		if (e) {
			error = (unsigned long)e;
			goto out;
		}
	}
	error = load_addr;
out:
	return error;
}

int load_elf_binary(struct telvo_binprm *bprm) __no_thread_safety_analysis
{
	struct file *interpreter = nullptr;
	unsigned long load_bias = 0, phdr_addr = 0;
	int first_pt_load = 1;
	unsigned long error;
	struct elf32_phdr *elf_ppnt, *elf_phdata, *interp_elf_phdata = nullptr;
	unsigned long elf_brk;
	int retval, i;
	unsigned long elf_entry;
	unsigned long e_entry;
	unsigned long interp_load_addr = 0;
	unsigned long start_code, end_code, start_data, end_data;
	int executable_stack = EXSTACK_DEFAULT;
	struct elf32_hdr *elf_ex = (struct elf32_hdr *)bprm->buf;
	struct elf32_hdr *interp_elf_ex = nullptr;
	struct mm_struct *mm;
	struct pt_regs *regs;
	int snapshot_randomize_va_space;
	bool has_interp = false;

	retval = -ENOEXEC;
	if (memcmp(elf_ex->e_ident, ELFMAG, SELFMAG) != 0)
		goto out;
	if (elf_ex->e_type != ET_EXEC && elf_ex->e_type != ET_DYN)
		goto out;
	if (!elf_check_arch(elf_ex))
		goto out;
	if (elf_ex->e_ident[EI_OSABI] == ELFOSABI_ARM_FDPIC)
		goto out;
	if (!elf_can_mmap(bprm->file))
		goto out;

	elf_phdata = load_elf_phdrs(elf_ex, bprm->file);
	if (!elf_phdata)
		goto out;

	elf_ppnt = elf_phdata;
	for (i = 0; i < elf_ex->e_phnum; i++, elf_ppnt++) {
		char *elf_interpreter;

		if (elf_ppnt->p_type != PT_INTERP)
			continue;

		// Only the first names the interpreter.
		retval = -ENOEXEC;
		if (!elf_interp_size_ok(elf_ppnt->p_filesz))
			goto out_free_ph;

		retval = -ENOMEM;
		elf_interpreter = (char *)kmalloc(elf_ppnt->p_filesz, GFP_KERNEL);
		if (!elf_interpreter)
			goto out_free_ph;

		retval = elf_read(bprm->file, elf_interpreter, elf_ppnt->p_filesz, elf_ppnt->p_offset);
		if (retval < 0)
			goto out_free_interp;
		retval = -ENOEXEC;
		if (elf_interpreter[elf_ppnt->p_filesz - 1] != '\0')
			goto out_free_interp;

		interpreter = open_exec(elf_interpreter);
		kfree(elf_interpreter);
		retval = (int)PTR_ERR(interpreter);
		if (IS_ERR(interpreter)) {
			interpreter = nullptr;
			goto out_free_ph;
		}

		// An unreadable interpreter makes the program undumpable too.
		would_dump(bprm, interpreter);

		interp_elf_ex = (struct elf32_hdr *)kmalloc(sizeof(*interp_elf_ex), GFP_KERNEL);
		if (!interp_elf_ex) {
			retval = -ENOMEM;
			goto out_free_file;
		}
		retval = elf_read(interpreter, interp_elf_ex, sizeof(*interp_elf_ex), 0);
		if (retval < 0)
			goto out_free_dentry;
		break;

	out_free_interp:
		kfree(elf_interpreter);
		goto out_free_ph;
	}

	elf_ppnt = elf_phdata;
	for (i = 0; i < elf_ex->e_phnum; i++, elf_ppnt++)
		if (elf_ppnt->p_type == PT_GNU_STACK)
			executable_stack = (elf_ppnt->p_flags & PF_X) ? EXSTACK_ENABLE_X : EXSTACK_DISABLE_X;

	if (interpreter) {
		retval = -ELIBBAD;
		if (memcmp(interp_elf_ex->e_ident, ELFMAG, SELFMAG) != 0)
			goto out_free_dentry;
		if (!elf_check_arch(interp_elf_ex) || interp_elf_ex->e_ident[EI_OSABI] == ELFOSABI_ARM_FDPIC)
			goto out_free_dentry;
		interp_elf_phdata = load_elf_phdrs(interp_elf_ex, interpreter);
		if (!interp_elf_phdata)
			goto out_free_dentry;
	}

	has_interp = interpreter != nullptr;
	retval = begin_new_exec(bprm);
	if (retval)
		goto out_free_dentry;

	elf_set_personality(elf_ex);
	if (arm_elf_read_implies_exec(executable_stack))
		current->personality |= PER_READ_IMPLIES_EXEC;

	snapshot_randomize_va_space = READ_ONCE(randomize_va_space);
	if (!(current->personality & PER_ADDR_NO_RANDOMIZE) && snapshot_randomize_va_space)
		current->flags |= TASKF_RANDOMIZE;

	setup_new_exec(bprm);

	retval = setup_arg_pages(bprm,
				 randomize_stack_top((current->personality & ADDR_LIMIT_32BIT) ? STACK_TOP_MAX :
												 STACK_TOP_26BIT),
				 executable_stack);
	if (retval < 0)
		goto out_free_dentry;

	elf_brk = 0;
	start_code = ~0UL;
	end_code = 0;
	start_data = 0;
	end_data = 0;

	for (i = 0, elf_ppnt = elf_phdata; i < elf_ex->e_phnum; i++, elf_ppnt++) {
		int elf_prot, elf_flags;
		unsigned long k, vaddr;
		unsigned long total_size = 0;
		unsigned long alignment;

		if (elf_ppnt->p_type != PT_LOAD)
			continue;

		elf_prot = make_prot(elf_ppnt->p_flags);
		elf_flags = MAP_PRIVATE;
		vaddr = elf_ppnt->p_vaddr;

		if (!first_pt_load) {
			elf_flags |= MAP_FIXED;
		} else if (elf_ex->e_type == ET_EXEC) {
			elf_flags |= MAP_FIXED_NOCLOBBER;
		} else if (elf_ex->e_type == ET_DYN) {
			total_size = total_mapping_size(elf_phdata, elf_ex->e_phnum);
			if (!total_size) {
				retval = -EINVAL;
				goto out_free_dentry;
			}
			alignment = maximum_alignment(elf_phdata, elf_ex->e_phnum);
			if (interpreter) {
				// A program with a loader: at the fixed base.
				load_bias = ELF_ET_DYN_BASE;
				if (current->flags & TASKF_RANDOMIZE)
					load_bias += arch_mmap_rnd();
				if (alignment)
					load_bias &= ~(alignment - 1);
				elf_flags |= MAP_FIXED_NOCLOBBER;
			} else if (alignment > ELF_EXEC_PAGESIZE) {
				// A loader itself or static PIE: where the layout puts it, aligned.
				unsigned long probe = elf_map(bprm->file, 0, elf_ppnt, elf_prot, elf_flags, total_size);

				if (BAD_ADDR_VALUE(probe)) {
					retval = IS_ERR_VALUE(probe) ? (int)probe : -EINVAL;
					goto out_free_dentry;
				}
				vm_munmap(probe, elf_pagealign(total_size));
				load_bias = probe & ~(alignment - 1);
				elf_flags |= MAP_FIXED_NOCLOBBER;
			} else {
				load_bias = 0;
			}
			load_bias = elf_pagestart(load_bias - vaddr);
		}

		error = elf_load(bprm->file, load_bias + vaddr, elf_ppnt, elf_prot, elf_flags, total_size);
		if (BAD_ADDR_VALUE(error)) {
			retval = IS_ERR_VALUE(error) ? (int)error : -EINVAL;
			goto out_free_dentry;
		}

		if (first_pt_load) {
			first_pt_load = 0;
			if (elf_ex->e_type == ET_DYN) {
				load_bias += error - elf_pagestart(load_bias + vaddr);
				total_size = 0;
			}
		}

		if (elf_ppnt->p_offset <= elf_ex->e_phoff && elf_ex->e_phoff < elf_ppnt->p_offset + elf_ppnt->p_filesz)
			phdr_addr = elf_ex->e_phoff - elf_ppnt->p_offset + elf_ppnt->p_vaddr;

		k = elf_ppnt->p_vaddr;
		if ((elf_ppnt->p_flags & PF_X) && k < start_code)
			start_code = k;
		if (start_data < k)
			start_data = k;

		// Segments must fit in user space and hold their file part.
		if (segment_out_of_bounds(elf_ppnt, k)) {
			retval = -EINVAL;
			goto out_free_dentry;
		}

		k = elf_ppnt->p_vaddr + elf_ppnt->p_filesz;
		if ((elf_ppnt->p_flags & PF_X) && end_code < k)
			end_code = k;
		if (end_data < k)
			end_data = k;
		k = elf_ppnt->p_vaddr + elf_ppnt->p_memsz;
		if (k > elf_brk)
			elf_brk = k;
	}

	e_entry = elf_ex->e_entry + load_bias;
	phdr_addr += load_bias;
	elf_brk += load_bias;
	start_code += load_bias;
	end_code += load_bias;
	start_data += load_bias;
	end_data += load_bias;

	if (interpreter) {
		elf_entry = load_elf_interp(interp_elf_ex, interpreter, load_bias, interp_elf_phdata);
		if (!IS_ERR_VALUE(elf_entry)) {
			interp_load_addr = elf_entry;
			elf_entry += interp_elf_ex->e_entry;
		}
		if (BAD_ADDR_VALUE(elf_entry)) {
			retval = IS_ERR_VALUE(elf_entry) ? (int)elf_entry : -EINVAL;
			goto out_free_dentry;
		}
		allow_write_access(interpreter);
		fput(interpreter);
		interpreter = nullptr;
		kfree(interp_elf_ex);
		interp_elf_ex = nullptr;
		kfree(interp_elf_phdata);
		interp_elf_phdata = nullptr;
	} else {
		elf_entry = e_entry;
		if (BAD_ADDR_VALUE(elf_entry)) {
			retval = -EINVAL;
			goto out_free_dentry;
		}
	}

	kfree(elf_phdata);
	elf_phdata = nullptr;

	set_binfmt(&elf_format);

	retval = arch_setup_additional_pages(bprm, has_interp);
	if (retval < 0)
		goto out;

	retval = create_elf_tables(bprm, elf_ex, interp_load_addr, e_entry, phdr_addr);
	if (retval < 0)
		goto out;

	mm = current->mm;
	mm->end_code = end_code;
	mm->start_code = start_code;
	mm->start_data = start_data;
	mm->end_data = end_data;
	mm->start_stack = bprm->p;

	if (elf_ex->e_type == ET_DYN && !has_interp) {
		mm->brk = mm->start_brk = ELF_ET_DYN_BASE;
	} else {
		mm->brk = mm->start_brk = elf_pagealign(elf_brk);
		if ((current->flags & TASKF_RANDOMIZE) && snapshot_randomize_va_space > 1)
			mm->brk = mm->start_brk = mm->brk + PAGE_SIZE;
	}
	if ((current->flags & TASKF_RANDOMIZE) && snapshot_randomize_va_space > 1)
		mm->brk = mm->start_brk = arch_randomize_brk(mm);

	if (current->personality & PER_MMAP_PAGE_ZERO)
		(void)vm_mmap(nullptr, 0, PAGE_SIZE, PROT_READ | PROT_EXEC, MAP_FIXED | MAP_PRIVATE, 0);

	regs = task_pt_regs(current);
	finalize_exec(bprm);
	start_thread(regs, elf_entry, bprm->p);
	retval = 0;
out:
	return retval;

out_free_dentry:
	kfree(interp_elf_ex);
	kfree(interp_elf_phdata);
out_free_file:
	if (interpreter) {
		allow_write_access(interpreter);
		fput(interpreter);
	}
out_free_ph:
	kfree(elf_phdata);
	goto out;
}

int __init init_elf_binfmt(void)
{
	register_binfmt(&elf_format);
	return 0;
}
// After the script format, which registers in the level's first part.
core_initcall_sync(init_elf_binfmt);

} // namespace

extern "C" void exit_elf_binfmt(void) { unregister_binfmt(&elf_format); }

/*
 * The initial RAM filesystem: "newc" archives, plain or compressed, one
 * after another, unpacked into rootfs from the archive built into the image
 * and then from the RAM disk the boot loader left in memory.
 *
 * The unpacker is a state machine fed window by window (the whole buffer,
 * or each piece a decompressor flushes). File data goes straight from the
 * window to the file; only headers, names and link targets that straddle a
 * window are collected into buffers.
 */
#include <telvo/init.h>
#include <telvo/initrd.h>
#include <telvo/init_syscalls.h>
#include <telvo/fs.h>
#include <telvo/fcntl.h>
#include <telvo/stat.h>
#include <telvo/kdev_t.h>
#include <telvo/async.h>
#include <telvo/decompress.h>
#include <telvo/kstrtox.h>
#include <telvo/slab.h>
#include <telvo/list.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/memblock.h>
#include <telvo/mm.h>
#include <telvo/kernel.h>
#include "initramfs.h"
#include <telvo/task_work.h>
#include <stdarg.h>

// Longest name or link target an archive may hold, with its null.
#define INITRAMFS_PATH_MAX 4096
// The name area after the 110-byte header: header and name end on a multiple of 4.
#define N_ALIGN(len) ((((len) + 1) & ~3UL) + 2)
#define CPIO_HDR_LEN 110

extern "C" {
int do_retain_initrd;
bool initramfs_async = true;
}

namespace {

__initdata const char *message;

void __init error(const char *x)
{
	if (!message)
		message = x;
}

// TODO: print the memory state (__show_mem) first, once the allocator has a report.
__printf(1, 2) __noreturn void __init panic_show_mem(const char *fmt, ...)
{
	char buf[128];
	va_list args;
	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	panic("%s", buf);
}

// Hard links: the first name of each (device, inode, type), until the trailer.
struct hash {
	int ino, minor, major;
	umode_t mode;
	struct hash *next;
	char name[N_ALIGN(INITRAMFS_PATH_MAX)];
};
__initdata struct hash *head[32];

int __init hash(int major, int minor, int ino)
{
	unsigned long tmp = ino + minor + (major << 3);
	tmp += tmp >> 5;
	return tmp & 31;
}

char *__init find_link(int major, int minor, int ino, umode_t mode, const char *name)
{
	struct hash **p, *q;
	for (p = head + hash(major, minor, ino); *p; p = &(*p)->next) {
		if ((*p)->ino != ino)
			continue;
		if ((*p)->minor != minor)
			continue;
		if ((*p)->major != major)
			continue;
		if (((*p)->mode ^ mode) & S_IFMT)
			continue;
		return (*p)->name;
	}
	q = (struct hash *)kmalloc(sizeof(struct hash), GFP_KERNEL);
	if (!q)
		panic_show_mem("can't allocate link hash entry");
	q->major = major;
	q->minor = minor;
	q->ino = ino;
	q->mode = mode;
	(void)strscpy(q->name, name, sizeof(q->name));
	q->next = nullptr;
	*p = q;
	return nullptr;
}

void __init free_hash(void)
{
	for (struct hash **p = head; p < head + 32; p++) {
		while (*p) {
			struct hash *q = *p;
			*p = q->next;
			kfree(q);
		}
	}
}

void __init do_utime(const char *filename, time64_t mtime)
{
	struct timespec64 t[2] = { { mtime, 0 }, { mtime, 0 } };
	init_utimes(filename, t);
}

void __init do_utime_path(const struct path *path, time64_t mtime)
{
	struct timespec64 t[2] = { { mtime, 0 }, { mtime, 0 } };
	vfs_utimes(path, t);
}

// Directories get their times at the end, after their contents are in.
struct dir_entry {
	struct list_head list;
	time64_t mtime;
	char name[];
};
__initdata LIST_HEAD(dir_list);

void __init dir_add(const char *name, size_t nlen, time64_t mtime)
{
	struct dir_entry *de = (struct dir_entry *)kmalloc(sizeof(struct dir_entry) + nlen, GFP_KERNEL);
	if (!de)
		panic_show_mem("can't allocate dir_entry buffer");
	(void)strscpy(de->name, name, nlen);
	de->mtime = mtime;
	list_add(&de->list, &dir_list);
}

void __init dir_utime(void)
{
	struct dir_entry *de, *tmp;
	list_for_each_entry_safe(de, tmp, &dir_list, list) {
		list_del(&de->list);
		do_utime(de->name, de->mtime);
		kfree(de);
	}
}

// The header of the current entry.
__initdata unsigned long ino, major, minor, nlink;
__initdata umode_t mode;
__initdata unsigned long body_len, name_len;
__initdata uid_t uid;
__initdata gid_t gid;
__initdata unsigned int rdev;
__initdata u32 hdr_csum;
__initdata time64_t mtime;

void __init parse_header(const char *s)
{
	unsigned long parsed[13];
	char buf[9];
	buf[8] = '\0';
	s += 6;
	for (int i = 0; i < 13; i++, s += 8) {
		memcpy(buf, s, 8);
		parsed[i] = simple_strtoul(buf, nullptr, 16);
	}
	ino = parsed[0];
	mode = parsed[1];
	uid = parsed[2];
	gid = parsed[3];
	nlink = parsed[4];
	mtime = parsed[5];
	body_len = parsed[6];
	major = parsed[7];
	minor = parsed[8];
	rdev = new_encode_dev(MKDEV(parsed[9], parsed[10]));
	name_len = parsed[11];
	hdr_csum = parsed[12];
}

enum state { Start, Collect, GotHeader, SkipIt, GotName, CopyFile, GotSymlink, Reset };
__initdata enum state state, next_state;

// The input window not yet consumed, and the offsets in the current archive.
__initdata char *victim;
__initdata unsigned long byte_count;
__initdata loff_t this_header, next_header;

inline void __init eat(unsigned long n)
{
	victim += n;
	this_header += n;
	byte_count -= n;
}

__initdata char *collected;
__initdata long remains;
__initdata char *collect;

void __init read_into(char *buf, unsigned long size, enum state next)
{
	if (byte_count >= size) {
		collected = victim;
		eat(size);
		state = next;
	} else {
		collect = collected = buf;
		remains = size;
		next_state = next;
		state = Collect;
	}
}

__initdata char *header_buf, *symlink_buf, *name_buf;

// The regular file being written.
__initdata struct file *wfile;
__initdata loff_t wfile_pos;
__initdata bool csum_present;
__initdata u32 io_csum;

void __init cannot_create(const char *name, int err)
{
	pr_warn("initramfs: cannot create %s: error %d\n", name, err);
}

int __init do_start(void)
{
	read_into(header_buf, CPIO_HDR_LEN, GotHeader);
	return 0;
}

int __init do_collect(void)
{
	unsigned long n = remains;
	if (byte_count < n)
		n = byte_count;
	memcpy(collect, victim, n);
	eat(n);
	collect += n;
	if ((remains -= n) != 0)
		return 1;
	state = next_state;
	return 0;
}

int __init do_header(void)
{
	if (!memcmp(collected, "070701", 6)) {
		csum_present = false;
	} else if (!memcmp(collected, "070702", 6)) {
		csum_present = true;
	} else {
		if (memcmp(collected, "070707", 6) == 0)
			error("incorrect cpio method used: use -H newc option");
		else
			error("no cpio magic");
		return 1;
	}
	parse_header(collected);
	next_header = this_header + N_ALIGN(name_len) + body_len;
	next_header = (next_header + 3) & ~3;
	state = SkipIt;
	// A skipped entry ends like any other; the state left from collecting
	// this header must not run again after it.
	next_state = Reset;
	if (name_len == 0 || name_len > INITRAMFS_PATH_MAX)
		return 0;
	if (S_ISLNK(mode)) {
		if (body_len > INITRAMFS_PATH_MAX)
			return 0;
		collect = collected = symlink_buf;
		remains = N_ALIGN(name_len) + body_len;
		next_state = GotSymlink;
		state = Collect;
		return 0;
	}
	if (S_ISREG(mode) || !body_len)
		read_into(name_buf, N_ALIGN(name_len), GotName);
	return 0;
}

int __init do_skip(void)
{
	if (this_header + (loff_t)byte_count < next_header) {
		eat(byte_count);
		return 1;
	}
	eat(next_header - this_header);
	state = next_state;
	return 0;
}

int __init do_reset(void)
{
	while (byte_count && *victim == '\0')
		eat(1);
	if (byte_count && (this_header & 3))
		error("broken padding");
	return 1;
}

// Removes what is at path unless it has the type of fmode (0: whatever it is).
void __init clean_path(const char *path, umode_t fmode)
{
	struct kstat st;
	if (!init_stat(path, &st, AT_SYMLINK_NOFOLLOW) && (st.mode ^ fmode) & S_IFMT) {
		if (S_ISDIR(st.mode))
			init_rmdir(path);
		else
			init_unlink(path);
	}
}

// Links a repeated hard link to its first name: 1 linked, 0 first seen, -1 failed.
int __init maybe_link(void)
{
	if (nlink >= 2) {
		char *old = find_link(major, minor, ino, mode, collected);
		if (old) {
			clean_path(collected, 0);
			int err = init_link(old, collected);
			if (err < 0) {
				cannot_create(collected, err);
				return -1;
			}
			return 1;
		}
	}
	return 0;
}

int __init do_name(void)
{
	state = SkipIt;
	next_state = Reset;
	if (collected[name_len - 1] != '\0') {
		pr_err("initramfs name without nulterm: %.*s\n", (int)name_len, collected);
		error("malformed archive");
		return 1;
	}
	if (strcmp(collected, "TRAILER!!!") == 0) {
		free_hash();
		return 0;
	}
	clean_path(collected, mode);
	if (S_ISREG(mode)) {
		int ml = maybe_link();
		if (ml >= 0) {
			int openflags = O_WRONLY | O_CREAT;
			if (ml != 1)
				openflags |= O_TRUNC;
			wfile = filp_open(collected, openflags, mode);
			if (IS_ERR(wfile)) {
				cannot_create(collected, (int)PTR_ERR(wfile));
				// The end of the archive drops a file left open.
				wfile = nullptr;
				return 0;
			}
			// The data may arrive in later windows: keep the name for the
			// removal a bad checksum asks for.
			if (csum_present && collected != name_buf) {
				memcpy(name_buf, collected, name_len);
				collected = name_buf;
			}
			wfile_pos = 0;
			io_csum = 0;
			vfs_fchown(wfile, uid, gid);
			vfs_fchmod(wfile, mode);
			if (body_len) {
				int err = vfs_truncate(&wfile->f_path, body_len);
				if (err)
					pr_warn("initramfs: cannot size %s to %lu bytes: error %d\n", collected, body_len,
						err);
			}
			state = CopyFile;
		}
	} else if (S_ISDIR(mode)) {
		int err = init_mkdir(collected, mode);
		// A directory of an earlier archive stays and takes the new owner and mode.
		if (err && err != -EEXIST)
			cannot_create(collected, err);
		init_chown(collected, uid, gid, 0);
		init_chmod(collected, mode);
		dir_add(collected, name_len, mtime);
	} else if (S_ISBLK(mode) || S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) {
		if (maybe_link() == 0) {
			int err = init_mknod(collected, mode, rdev);
			if (err) {
				cannot_create(collected, err);
				return 0;
			}
			init_chown(collected, uid, gid, 0);
			init_chmod(collected, mode);
			do_utime(collected, mtime);
		}
	}
	return 0;
}

// Writes everything unless an error stops it: bytes written, or the error if none.
ssize_t __init xwrite(struct file *file, const char *p, size_t count, loff_t *pos)
{
	ssize_t out = 0;
	while (count) {
		ssize_t rv = kernel_write(file, p, count, pos);
		if (rv < 0) {
			if (rv == -EINTR || rv == -EAGAIN)
				continue;
			return out ? out : rv;
		}
		if (rv == 0)
			break;
		if (csum_present) {
			for (ssize_t i = 0; i < rv; i++)
				io_csum += (unsigned char)p[i];
		}
		p += rv;
		out += rv;
		count -= rv;
	}
	return out;
}

int __init do_copy(void)
{
	if (byte_count >= body_len) {
		if (xwrite(wfile, victim, body_len, &wfile_pos) != (ssize_t)body_len)
			error("write error");
		do_utime_path(&wfile->f_path, mtime);
		fput(wfile);
		wfile = nullptr;
		if (csum_present && io_csum != hdr_csum) {
			error("bad data checksum");
			// Content that fails its check must not be taken for the file.
			init_unlink(collected);
		}
		eat(body_len);
		state = SkipIt;
		return 0;
	}
	if (xwrite(wfile, victim, byte_count, &wfile_pos) != (ssize_t)byte_count)
		error("write error");
	body_len -= byte_count;
	eat(byte_count);
	return 1;
}

int __init do_symlink(void)
{
	if (collected[name_len - 1] != '\0') {
		pr_err("initramfs symlink without nulterm: %.*s\n", (int)name_len, collected);
		error("malformed archive");
		return 1;
	}
	collected[N_ALIGN(name_len) + body_len] = '\0';
	clean_path(collected, 0);
	int err = init_symlink(collected + N_ALIGN(name_len), collected);
	if (err) {
		cannot_create(collected, err);
	} else {
		init_chown(collected, uid, gid, AT_SYMLINK_NOFOLLOW);
		do_utime(collected, mtime);
	}
	state = SkipIt;
	next_state = Reset;
	return 0;
}

// In the order of enum state.
int (*const actions[])(void) = {
	do_start, do_collect, do_header, do_skip, do_name, do_copy, do_symlink, do_reset,
};
static_assert(sizeof(actions) / sizeof(actions[0]) == Reset + 1, "one action per state");

long __init write_buffer(char *buf, unsigned long len)
{
	byte_count = len;
	victim = buf;
	while (!actions[state]())
		;
	return len - byte_count;
}

long __init flush_buffer(void *bufv, unsigned long len)
{
	char *buf = (char *)bufv;
	long written, origlen = len;
	if (message)
		return -1;
	while ((written = write_buffer(buf, len)) < (long)len && !message) {
		char c = buf[written];
		if (c == '0') {
			buf += written;
			len -= written;
			state = Start;
		} else if (c == 0) {
			buf += written;
			len -= written;
			state = Reset;
		} else {
			error("junk within compressed archive");
		}
	}
	return origlen;
}

__initdata long my_inptr;

} // namespace

void __init initramfs_begin(void)
{
	header_buf = (char *)kmalloc(CPIO_HDR_LEN, GFP_KERNEL);
	symlink_buf = (char *)kmalloc(INITRAMFS_PATH_MAX + N_ALIGN(INITRAMFS_PATH_MAX) + 1, GFP_KERNEL);
	name_buf = (char *)kmalloc(N_ALIGN(INITRAMFS_PATH_MAX), GFP_KERNEL);
	if (!header_buf || !symlink_buf || !name_buf)
		panic_show_mem("can't allocate buffers");
	state = Start;
	this_header = 0;
	message = nullptr;
}

long __init initramfs_flush(void *buf, unsigned long len)
{
	return flush_buffer(buf, len);
}

char *__init initramfs_end(void)
{
	// An archive that stops inside an entry is cut short, not complete.
	if (!message && state != Reset && state != Start)
		error("malformed archive");
	if (wfile) {
		fput(wfile);
		wfile = nullptr;
	}
	free_hash();
	dir_utime();
	kfree(name_buf);
	kfree(symlink_buf);
	kfree(header_buf);
	return const_cast<char *>(message);
}

extern "C" char *__init unpack_to_rootfs(char *buf, unsigned long len)
{
	static __initdata char msg_buf[64];

	initramfs_begin();
	while (!message && len) {
		loff_t saved_offset = this_header;
		if (*buf == '0' && !(this_header & 3)) {
			state = Start;
			long written = write_buffer(buf, len);
			buf += written;
			len -= written;
			continue;
		}
		if (!*buf) {
			buf++;
			len--;
			this_header++;
			continue;
		}
		this_header = 0;
		my_inptr = 0;
		const char *compress_name = nullptr;
		decompress_fn *decompress = decompress_method((const unsigned char *)buf, len, &compress_name);
		pr_debug("Detected %s compressed data\n", compress_name);
		if (decompress) {
			int res = decompress((unsigned char *)buf, len, nullptr, flush_buffer, nullptr, &my_inptr, error);
			if (res)
				error("decompressor failed");
		} else if (compress_name) {
			if (!message) {
				snprintf(msg_buf, sizeof(msg_buf), "compression method %s not configured", compress_name);
				message = msg_buf;
			}
		} else {
			error("invalid magic at start of compressed archive");
		}
		if (state != Reset)
			error("junk at the end of compressed archive");
		// Never step outside the buffer, and never stand still, whatever a
		// decompressor reports.
		if (my_inptr <= 0 && !message)
			error("decompressor failed");
		if (my_inptr < 0 || (unsigned long)my_inptr > len)
			my_inptr = len;
		this_header = saved_offset + my_inptr;
		buf += my_inptr;
		len -= my_inptr;
	}
	return initramfs_end();
}

namespace {

int __init retain_initrd_param(char *str)
{
	if (*str)
		return 0;
	do_retain_initrd = 1;
	return 1;
}
__setup("retain_initrd", retain_initrd_param);

int __init keepinitrd_setup(char *str)
{
	do_retain_initrd = 1;
	return 1;
}
__setup("keepinitrd", keepinitrd_setup);

int __init initramfs_async_setup(char *str)
{
	// A value that is no boolean leaves the setting as it was.
	(void)kstrtobool(str, &initramfs_async);
	return 1;
}
__setup("initramfs_async=", initramfs_async_setup);

// TODO: keep the crash kernel's reserved region (crashk_res) out of what is
// freed, once the crash kernel reserves one.
void __init free_initrd(void)
{
	free_initrd_mem(initrd_start, initrd_end);
}

__initdata ASYNC_DOMAIN_EXCLUSIVE(initramfs_domain);
__initdata async_cookie_t initramfs_cookie;

void __init do_populate_rootfs(void *unused, async_cookie_t cookie)
{
	char *err = unpack_to_rootfs(__initramfs_start, __initramfs_end - __initramfs_start);
	if (err)
		panic_show_mem("%s", err);
	if (initrd_start) {
		pr_info("Trying to unpack rootfs image as initramfs...\n");
		err = unpack_to_rootfs((char *)initrd_start, initrd_end - initrd_start);
		if (err)
			pr_emerg("Initramfs unpacking failed: %s\n", err);
		if (!do_retain_initrd)
			free_initrd();
	}
	initrd_start = 0;
	initrd_end = 0;
	// The written files are closed for good before anyone looks for them.
	flush_delayed_fput();
	task_work_run();
}

int __init populate_rootfs(void)
{
	initramfs_cookie = async_schedule_domain(do_populate_rootfs, nullptr, &initramfs_domain);
	// TODO: usermodehelper_enable (subsystem 5).
	if (!initramfs_async)
		wait_for_initramfs();
	return 0;
}
rootfs_initcall(populate_rootfs);

} // namespace

extern "C" void wait_for_initramfs(void)
{
	if (!initramfs_cookie) {
		pr_warn_once("wait_for_initramfs() called before rootfs_initcalls\n");
		return;
	}
	async_synchronize_cookie_domain(initramfs_cookie + 1, &initramfs_domain);
}

extern "C" void __init reserve_initrd_mem(void)
{
	initrd_start = initrd_end = 0;
	if (!phys_initrd_size)
		return;
	phys_addr_t start = ALIGN_DOWN(phys_initrd_start, (phys_addr_t)PAGE_SIZE);
	unsigned long size = ALIGN((unsigned long)(phys_initrd_size + (phys_initrd_start - start)), PAGE_SIZE);
	if (!memblock_is_region_memory(start, size)) {
		pr_err("INITRD: 0x%08llx+0x%08lx is not a memory region", (unsigned long long)start, size);
		goto disable;
	}
	if (memblock_is_region_reserved(start, size)) {
		pr_err("INITRD: 0x%08llx+0x%08lx overlaps in-use memory region\n", (unsigned long long)start, size);
		goto disable;
	}
	memblock_reserve(start, size);
	initrd_start = (unsigned long)__va(phys_initrd_start);
	initrd_end = initrd_start + phys_initrd_size;
	initrd_below_start_ok = 1;
	return;
disable:
	pr_cont(" - disabling initrd\n");
	initrd_start = 0;
	initrd_end = 0;
}

extern "C" bool __init get_boot_config_from_initrd(void)
{
	static const char magic[] = "#BOOTCONFIG\n";
	const size_t magic_len = sizeof(magic) - 1;
	if (!initrd_end)
		return false;
	// The boot loader may have padded the RAM disk to 4 bytes.
	for (unsigned pad = 0; pad < 4; pad++) {
		if (initrd_end - initrd_start < magic_len + pad)
			break;
		const char *p = (const char *)initrd_end - pad - magic_len;
		if (memcmp(p, magic, magic_len))
			continue;
		u32 size = 0, csum = 0;
		unsigned long data = (unsigned long)p - 8;
		bool fits = (unsigned long)p - initrd_start >= 8;
		if (fits) {
			const unsigned char *hdr = (const unsigned char *)data;
			size = hdr[0] | hdr[1] << 8 | hdr[2] << 16 | (u32)hdr[3] << 24;
			csum = hdr[4] | hdr[5] << 8 | hdr[6] << 16 | (u32)hdr[7] << 24;
		}
		if (!fits || size > data - initrd_start) {
			pr_err("bootconfig size %d is greater than initrd size %ld\n", size,
			       (long)(initrd_end - initrd_start));
			return false;
		}
		data -= size;
		u32 sum = 0;
		for (u32 i = 0; i < size; i++)
			sum += ((const unsigned char *)data)[i];
		if (sum != csum) {
			pr_err("bootconfig checksum failed\n");
			return false;
		}
		initrd_end = data;
		return true;
	}
	return false;
}

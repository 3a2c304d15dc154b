# Kernel sources that are portable and tested on the host (paths from the
# top of the tree). Architecture-specific code is tested in the image.
set(HOST_KERNEL_SOURCES
  lib/string.cpp
  lib/vsprintf.cpp
  kernel/locking/spinlock_rt.cpp
  kernel/locking/spinlock.cpp
  kernel/locking/osq_lock.cpp
)
list(APPEND HOST_KERNEL_SOURCES arch/arm/mm/proc-v7-bugs.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/list_debug.cpp lib/list_sort.cpp lib/sort.cpp lib/bsearch.cpp lib/llist.cpp lib/errseq.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/rbtree.cpp lib/interval_tree.cpp lib/plist.cpp lib/timerqueue.cpp)
list(APPEND HOST_KERNEL_SOURCES kernel/printk/printk_ringbuffer.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/rhashtable.cpp kernel/rcu/tree.cpp kernel/rcu/rcu_segcblist.cpp kernel/workqueue.cpp kernel/cpu.cpp kernel/time/jiffies.cpp drivers/char/random.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/refcount.cpp lib/dec_and_lock.cpp lib/percpu-refcount.cpp lib/lockref.cpp lib/percpu_counter.cpp lib/once.cpp kernel/jump_label.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/ctype.cpp lib/kasprintf.cpp lib/kstrtox.cpp lib/cmdline.cpp lib/parser.cpp lib/glob.cpp lib/argv_split.cpp lib/net_utils.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/string_helpers.cpp lib/hexdump.cpp lib/uuid.cpp lib/base64.cpp lib/bcd.cpp lib/ucs2_string.cpp lib/errname.cpp)
list(APPEND HOST_KERNEL_SOURCES mm/util.cpp fs/d_path.cpp tests/host/support/usercopy_host.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/crc32.cpp lib/crc-ccitt.cpp lib/lzo/lzo1x_compress.cpp lib/lzo/lzo1x_decompress_safe.cpp lib/decompress.cpp lib/decompress_inflate.cpp lib/decompress_unxz.cpp lib/decompress_unlzo.cpp lib/decompress_unlz4.cpp lib/decompress_unzstd.cpp lib/decompress_bunzip2.cpp lib/decompress_unlzma.cpp mm/vmalloc.cpp)
list(APPEND HOST_KERNEL_SOURCES kernel/printk/record_text.cpp kernel/printk/printk.cpp kernel/printk/console.cpp kernel/printk/console_register.cpp kernel/printk/syslog.cpp kernel/printk/devkmsg.cpp kernel/printk/kmsg_dump.cpp kernel/locking/semaphore.cpp kernel/irq_work.cpp kernel/kthread.cpp kernel/sched/wait.cpp kernel/capability.cpp security/security.cpp drivers/tty/tty_io.cpp drivers/tty/n_tty.cpp drivers/accessibility/braille/braille_console.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/math/div64.cpp lib/math/gcd.cpp lib/math/lcm.cpp lib/math/int_pow.cpp lib/math/int_sqrt.cpp lib/math/reciprocal_div.cpp lib/math/rational.cpp lib/linear_ranges.cpp lib/flex_proportions.cpp lib/win_minmax.cpp lib/random32.cpp lib/ratelimit.cpp lib/debug_locks.cpp)
list(APPEND HOST_KERNEL_SOURCES drivers/of/base.cpp drivers/of/property.cpp drivers/of/fdt.cpp drivers/of/fdt_address.cpp drivers/of/address.cpp drivers/of/irq.cpp drivers/of/kobj.cpp drivers/base/property.cpp mm/memblock.cpp kernel/resource.cpp kernel/irq/irqdomain.cpp lib/logic_pio.cpp drivers/pci/pci.cpp init/do_mounts_initrd.cpp kernel/crash_dump.cpp tests/host/support/of_host.cpp)
list(APPEND HOST_KERNEL_SOURCES mm/memory.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/xarray.cpp lib/radix-tree.cpp lib/maple_tree.cpp lib/iov_iter.cpp mm/page_alloc.cpp mm/highmem.cpp mm/usercopy.cpp arch/arm/mm/flush.cpp fs/pipe.cpp fs/splice.cpp tests/host/support/uaccess_host.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/bprintf.cpp lib/vsscanf.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/nlattr.cpp net/core/skbuff.cpp net/netlink/af_netlink.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/asn1_decoder.cpp lib/oid_registry.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/siphash.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/bitmap.cpp lib/find_bit.cpp lib/hweight.cpp lib/memweight.cpp lib/cpumask.cpp drivers/base/devres.cpp fs/libfs.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/vsprintf_pointer.cpp kernel/kallsyms.cpp kernel/cred.cpp kernel/time/timeconv.cpp drivers/clk/clk.cpp mm/debug.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/seq_buf.cpp fs/seq_file.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/strncpy_from_user.cpp lib/strnlen_user.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/kfifo.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/idr.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/dynamic_debug.cpp lib/extable.cpp lib/stackdepot.cpp lib/buildid.cpp kernel/stacktrace.cpp init/calibrate.cpp tests/host/support/diag_host.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/kobject.cpp lib/kobject_uevent.cpp fs/kernfs/dir.cpp fs/sysfs/mount.cpp fs/sysfs/dir.cpp fs/sysfs/file.cpp fs/sysfs/group.cpp fs/sysfs/symlink.cpp kernel/user.cpp net/core/net_namespace.cpp tests/host/support/kobject_host.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/klist.cpp)
list(APPEND HOST_KERNEL_SOURCES drivers/base/bus.cpp drivers/base/driver.cpp drivers/base/class.cpp drivers/base/core.cpp drivers/base/dd.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/checksum.cpp tests/host/support/gup_host.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/sbitmap.cpp)
list(APPEND HOST_KERNEL_SOURCES mm/mm_init.cpp mm/mmzone.cpp mm/vmstat.cpp tests/host/support/mm_host.cpp)
list(APPEND HOST_KERNEL_SOURCES lib/scatterlist.cpp lib/sg_pool.cpp)
list(APPEND HOST_KERNEL_SOURCES mm/page_ext.cpp)
list(APPEND HOST_KERNEL_SOURCES kernel/params.cpp mm/slab_common.cpp init/cmdline.cpp init/version.cpp fs/proc/proc_sysctl.cpp)

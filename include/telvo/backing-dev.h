#pragma once
/*
 * Backing-device records: what writeback and readahead know about the
 * device behind a filesystem, with its writeback contexts.
 *
 * TODO: cgroup writeback contexts beyond the root one (memory cgroups are
 * off: every cgroup is the root one) and the debugfs statistics.
 */
#include <telvo/types.h>
#include <telvo/kref.h>
#include <telvo/compiler.h>
#include <telvo/list.h>
#include <telvo/rbtree.h>
#include <telvo/radix-tree.h>
#include <telvo/spinlock.h>
#include <telvo/mutex.h>
#include <telvo/rwsem.h>
#include <telvo/wait.h>
#include <telvo/timer.h>
#include <telvo/workqueue.h>
#include <telvo/percpu_counter.h>
#include <telvo/flex_proportions.h>
#include <telvo/atomic.h>
#include <asm/memory.h>
#include <stdarg.h>

struct device;
struct class_;
struct dentry;
struct cgroup_subsys_state;
struct backing_dev_info;

// Bits of bdi_writeback::state.
enum wb_state {
	WB_registered,		// may be given work
	WB_writeback_running,	// the flusher is working
	WB_has_dirty_io,	// has dirty inodes
	WB_start_all,		// a flush of everything is queued
};

// Page counters of a writeback context.
enum wb_stat_item {
	WB_RECLAIMABLE,
	WB_WRITEBACK,
	WB_DIRTIED,
	WB_WRITTEN,
	NR_WB_STAT_ITEMS
};

enum wb_reason {
	WB_REASON_BACKGROUND,
	WB_REASON_VMSCAN,
	WB_REASON_SYNC,
	WB_REASON_PERIODIC,
	WB_REASON_LAPTOP_TIMER,
	WB_REASON_FS_FREE_SPACE,
	WB_REASON_FORKER_THREAD,
	WB_REASON_FOREIGN_FLUSH,
	WB_REASON_MAX,
};

// One writeback context: the dirty inodes of a device (for one cgroup)
// and the flusher that writes them.
struct bdi_writeback {
	struct backing_dev_info *bdi;
	unsigned long state;
	unsigned long last_old_flush;
	struct list_head b_dirty;
	struct list_head b_io;
	struct list_head b_more_io;
	struct list_head b_dirty_time;
	spinlock_t list_lock;
	atomic_t writeback_inodes;
	struct percpu_counter stat[NR_WB_STAT_ITEMS];
	unsigned long bw_time_stamp;
	unsigned long dirtied_stamp;
	unsigned long written_stamp;
	unsigned long write_bandwidth;
	unsigned long avg_write_bandwidth;
	unsigned long dirty_ratelimit;
	unsigned long balanced_dirty_ratelimit;
	struct fprop_local_percpu completions;
	int dirty_exceeded;
	enum wb_reason start_all_reason;
	spinlock_t work_lock;
	struct list_head work_list;
	struct delayed_work dwork;
	struct delayed_work bw_dwork;
	unsigned long dirty_sleep;
	struct list_head bdi_node;
	// The cgroups served; the root ones for the root context.
	struct cgroup_subsys_state *memcg_css;
	struct cgroup_subsys_state *blkcg_css;
	struct list_head b_attached;
};

// A dirty-limit domain: the global one, or one per memory cgroup.
struct wb_domain {
	spinlock_t lock;
	struct fprop_global completions;
	struct timer_list period_timer;
	unsigned long period_time;
	unsigned long dirty_limit_tstamp;
	unsigned long dirty_limit;
};

struct backing_dev_info {
	u64 id;
	struct rb_node rb_node;
	struct list_head bdi_list;
	// Largest readahead window and I/O size, in pages.
	unsigned long ra_pages;
	unsigned long io_pages;
	struct kref refcnt;
	unsigned int capabilities;
	// Share of the dirty limit reserved for and allowed to this device, in
	// percent; max_ratio also as a fraction of 1024.
	unsigned int min_ratio;
	unsigned int max_ratio;
	unsigned int max_prop_frac;
	atomic_long_t tot_write_bandwidth;
	struct bdi_writeback wb;
	struct list_head wb_list;
	struct radix_tree_root cgwb_tree;
	struct mutex cgwb_release_mutex;
	struct rw_semaphore wb_switch_rwsem;
	wait_queue_head_t wb_waitq;
	struct device *dev;
	char dev_name[64];
	struct device *owner;
	struct timer_list laptop_mode_wb_timer;
	struct dentry *debug_dir;
};

// Capabilities: dirty pages are written back; dirty and writeback pages
// are counted per writeback context; the device is held to its own share.
#define BDI_CAP_WRITEBACK 0x1
#define BDI_CAP_WRITEBACK_ACCT 0x2
#define BDI_CAP_STRICTLIMIT 0x4

// Default readahead window: 128 KiB.
#define VM_READAHEAD_PAGES 32

// Starting write bandwidth estimate: 100 MiB/s in pages.
#define INIT_BW (100UL << (20 - PAGE_SHIFT))

extern "C" {
// Shared by filesystems without a device of their own.
extern struct backing_dev_info noop_backing_dev_info;
// Registered devices, in registration order (RCU list; changed under bdi_lock).
extern struct list_head bdi_list;
// Flusher work runs here.
extern struct workqueue_struct *bdi_wq;
extern struct class_ *bdi_class;

struct backing_dev_info *bdi_alloc(int node_id);
[[nodiscard]] int bdi_init(struct backing_dev_info *bdi);
[[nodiscard]] int bdi_register_va(struct backing_dev_info *bdi, const char *fmt, va_list args) __printf(2, 0);
[[nodiscard]] int bdi_register(struct backing_dev_info *bdi, const char *fmt, ...) __printf(2, 3);
void bdi_unregister(struct backing_dev_info *bdi);
void bdi_set_owner(struct backing_dev_info *bdi, struct device *owner);
// The registered device of that number, referenced, or NULL.
struct backing_dev_info *bdi_get_by_id(u64 id);
// The registered name, or "(unknown)".
const char *bdi_dev_name(struct backing_dev_info *bdi);
// Share of the dirty limit reserved for the device (the reservations of
// all devices stay below 100) and allowed to it, in percent.
[[nodiscard]] int bdi_set_min_ratio(struct backing_dev_info *bdi, unsigned int min_ratio);
[[nodiscard]] int bdi_set_max_ratio(struct backing_dev_info *bdi, unsigned int max_ratio);
void bdi_put(struct backing_dev_info *bdi);

[[nodiscard]] int wb_init(struct bdi_writeback *wb, struct backing_dev_info *bdi, gfp_t gfp);
void wb_exit(struct bdi_writeback *wb);
// Queues the flusher after the writeback interval.
void wb_wakeup_delayed(struct bdi_writeback *wb);
// The context of a memory cgroup on a device: referenced unless the root one.
struct bdi_writeback *wb_get_lookup(struct backing_dev_info *bdi, struct cgroup_subsys_state *memcg_css);
struct bdi_writeback *wb_get_create(struct backing_dev_info *bdi, struct cgroup_subsys_state *memcg_css, gfp_t gfp);
void wb_blkcg_offline(struct cgroup_subsys_state *css);

// Start-up: the "bdi" class, then the two workqueues of writeback.
int bdi_class_init(void);
int cgwb_init(void);
int default_bdi_init(void);

// The flusher and the bandwidth estimate (writeback of inodes and dirty throttling).
void wb_workfn(struct work_struct *work);
void wb_update_bandwidth(struct bdi_writeback *wb);
void laptop_mode_timer_fn(struct timer_list *t);
// Centiseconds between periodic flushes.
extern unsigned int dirty_writeback_interval;
}

static inline struct backing_dev_info *bdi_get(struct backing_dev_info *bdi)
{
	kref_get(&bdi->refcnt);
	return bdi;
}

// The root context is not counted; cgroup ones are (none exist yet).
static inline void wb_get(struct bdi_writeback *wb) {}
static inline void wb_put(struct bdi_writeback *wb) {}

static inline bool wb_has_dirty_io(struct bdi_writeback *wb) { return test_bit(WB_has_dirty_io, &wb->state); }

static inline s64 wb_stat(struct bdi_writeback *wb, enum wb_stat_item item)
{
	return percpu_counter_read_positive(&wb->stat[item]);
}

struct inode;
struct address_space;
extern "C" {
// The device behind an inode: its superblock's, or the shared one.
struct backing_dev_info *inode_to_bdi(struct inode *inode);
// Whether dirty folios of the mapping are written back.
bool mapping_can_writeback(struct address_space *mapping);
}

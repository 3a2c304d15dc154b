/*
 * Backing-device records and their writeback contexts: life cycle,
 * registration as "bdi" class devices with their attribute files, and the
 * workqueues of writeback.
 *
 * TODO: the debugfs directory "bdi" and each device's "stats" file
 * (debugfs); cgroup writeback contexts (memory cgroups are off, so every
 * cgroup maps to the root context).
 */
#include <telvo/backing-dev.h>
#include <telvo/slab.h>
#include <telvo/sprintf.h>
#include <telvo/fs.h>
#include <telvo/guard.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/bug.h>
#include <telvo/device.h>
#include <telvo/sysfs.h>
#include <telvo/kstrtox.h>
#include <telvo/jiffies.h>
#include <telvo/rcupdate.h>
#include <telvo/init.h>
#include <telvo/printk.h>

// Filesystems without a device: nothing written back, nothing read ahead.
// bdi_init runs on it at driver-core start-up; it is never registered.
constinit struct backing_dev_info noop_backing_dev_info = {
	.refcnt = KREF_INIT(1),
	.max_ratio = 100,
	.max_prop_frac = 1024,
};

constinit LIST_HEAD(bdi_list);
constinit struct workqueue_struct *bdi_wq;
constinit struct class_ *bdi_class;
static constinit struct workqueue_struct *cgwb_release_wq;

// Guards the device tree and list, the id cursor, the global reservation
// and each device's ratios.
static DEFINE_SPINLOCK(bdi_lock);
static constinit struct rb_root bdi_tree = RB_ROOT;
static constinit u64 bdi_id_cursor;
// Sum of the percentages of the dirty limit all devices reserve.
static unsigned int bdi_min_ratio;
// Guards every device's list of contexts.
static DEFINE_SPINLOCK(cgwb_lock);

static void wb_update_bandwidth_workfn(struct work_struct *work)
{
	wb_update_bandwidth(container_of(to_delayed_work(work), struct bdi_writeback, bw_dwork));
}

extern "C" {

int wb_init(struct bdi_writeback *wb, struct backing_dev_info *bdi, gfp_t gfp)
{
	int i, err;

	memset(wb, 0, sizeof(*wb));
	wb->bdi = bdi;
	wb->last_old_flush = jiffies;
	INIT_LIST_HEAD(&wb->b_dirty);
	INIT_LIST_HEAD(&wb->b_io);
	INIT_LIST_HEAD(&wb->b_more_io);
	INIT_LIST_HEAD(&wb->b_dirty_time);
	spin_lock_init(&wb->list_lock);
	atomic_set(&wb->writeback_inodes, 0);
	wb->bw_time_stamp = jiffies;
	wb->write_bandwidth = INIT_BW;
	wb->avg_write_bandwidth = INIT_BW;
	wb->dirty_ratelimit = INIT_BW;
	wb->balanced_dirty_ratelimit = INIT_BW;
	spin_lock_init(&wb->work_lock);
	INIT_LIST_HEAD(&wb->work_list);
	INIT_DELAYED_WORK(&wb->dwork, wb_workfn);
	INIT_DELAYED_WORK(&wb->bw_dwork, wb_update_bandwidth_workfn);
	wb->dirty_sleep = jiffies;
	INIT_LIST_HEAD(&wb->bdi_node);
	INIT_LIST_HEAD(&wb->b_attached);

	err = fprop_local_init_percpu(&wb->completions, gfp);
	if (err)
		return err;
	for (i = 0; i < NR_WB_STAT_ITEMS; i++) {
		err = percpu_counter_init(&wb->stat[i], 0, gfp);
		if (err)
			goto out_destroy_stat;
	}
	return 0;

out_destroy_stat:
	while (i--)
		percpu_counter_destroy(&wb->stat[i]);
	fprop_local_destroy_percpu(&wb->completions);
	return err;
}

void wb_exit(struct bdi_writeback *wb)
{
	WARN_ON(delayed_work_pending(&wb->dwork));
	for (int i = 0; i < NR_WB_STAT_ITEMS; i++)
		percpu_counter_destroy(&wb->stat[i]);
	fprop_local_destroy_percpu(&wb->completions);
}

} // extern "C"

// After this nothing queues work for the context; a context is shut down once.
static void wb_shutdown(struct bdi_writeback *wb)
{
	{
		Guard<spinlock_t, Irq> guard(&wb->work_lock);
		if (!test_and_clear_bit(WB_registered, &wb->state))
			return;
	}
	{
		Guard<spinlock_t, Irq> guard(&cgwb_lock);
		list_del_rcu(&wb->bdi_node);
	}
	// Run the pending flush at once rather than after its delay.
	mod_delayed_work(bdi_wq, &wb->dwork, 0);
	flush_delayed_work(&wb->dwork);
	WARN_ON(!list_empty(&wb->work_list));
	flush_delayed_work(&wb->bw_dwork);
}

extern "C" {

int bdi_init(struct backing_dev_info *bdi)
{
	bdi->dev = nullptr;
	kref_init(&bdi->refcnt);
	bdi->min_ratio = 0;
	bdi->max_ratio = 100;
	bdi->max_prop_frac = 1024;
	INIT_LIST_HEAD(&bdi->bdi_list);
	INIT_LIST_HEAD(&bdi->wb_list);
	init_waitqueue_head(&bdi->wb_waitq);
	INIT_RADIX_TREE(&bdi->cgwb_tree, GFP_ATOMIC);
	mutex_init(&bdi->cgwb_release_mutex);
	init_rwsem(&bdi->wb_switch_rwsem);

	int ret = wb_init(&bdi->wb, bdi, GFP_KERNEL);
	// TODO: the root memory and block cgroups' css once cgroups exist.
	return ret;
}

struct backing_dev_info *bdi_alloc(int node_id)
{
	auto *bdi = (struct backing_dev_info *)kzalloc(sizeof(struct backing_dev_info), GFP_KERNEL);
	if (!bdi)
		return nullptr;
	if (bdi_init(bdi)) {
		kfree(bdi);
		return nullptr;
	}
	bdi->capabilities = BDI_CAP_WRITEBACK | BDI_CAP_WRITEBACK_ACCT;
	bdi->ra_pages = VM_READAHEAD_PAGES;
	bdi->io_pages = VM_READAHEAD_PAGES;
	timer_setup(&bdi->laptop_mode_wb_timer, laptop_mode_timer_fn, 0);
	return bdi;
}

struct backing_dev_info *inode_to_bdi(struct inode *inode)
{
	// TODO: inodes of the block-device filesystem take their disk's device.
	if (!inode || !inode->i_sb || !inode->i_sb->s_bdi)
		return &noop_backing_dev_info;
	return inode->i_sb->s_bdi;
}

bool mapping_can_writeback(struct address_space *mapping)
{
	return inode_to_bdi(mapping->host)->capabilities & BDI_CAP_WRITEBACK;
}

int bdi_register_va(struct backing_dev_info *bdi, const char *fmt, va_list args)
{
	// Registered already: nothing changes.
	if (bdi->dev)
		return 0;

	vsnprintf(bdi->dev_name, sizeof(bdi->dev_name), fmt, args);
	struct device *dev = device_create(bdi_class, nullptr, MKDEV(0, 0), bdi, "%s", bdi->dev_name);
	if (IS_ERR(dev))
		return (int)PTR_ERR(dev);

	{
		Guard<spinlock_t, Irq> guard(&cgwb_lock);
		list_add_tail_rcu(&bdi->wb.bdi_node, &bdi->wb_list);
	}
	bdi->dev = dev;
	// TODO: the debugfs directory with its "stats" file.
	set_bit(WB_registered, &bdi->wb.state);

	Guard<spinlock_t, Bh> guard(&bdi_lock);
	bdi->id = ++bdi_id_cursor;
	struct rb_node **p = &bdi_tree.rb_node, *parent = nullptr;
	while (*p) {
		parent = *p;
		if (bdi->id < rb_entry(parent, struct backing_dev_info, rb_node)->id)
			p = &parent->rb_left;
		else
			p = &parent->rb_right;
	}
	rb_link_node(&bdi->rb_node, parent, p);
	rb_insert_color(&bdi->rb_node, &bdi_tree);
	list_add_tail_rcu(&bdi->bdi_list, &bdi_list);
	return 0;
}

int bdi_register(struct backing_dev_info *bdi, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int ret = bdi_register_va(bdi, fmt, args);
	va_end(args);
	return ret;
}

void bdi_set_owner(struct backing_dev_info *bdi, struct device *owner)
{
	WARN_ON_ONCE(bdi->owner);
	bdi->owner = owner;
	get_device(owner);
}

void bdi_unregister(struct backing_dev_info *bdi)
{
	del_timer_sync(&bdi->laptop_mode_wb_timer);

	// Out of the tree and list: no new lookup finds it.
	{
		Guard<spinlock_t, Bh> guard(&bdi_lock);
		if (!list_empty(&bdi->bdi_list)) {
			rb_erase(&bdi->rb_node, &bdi_tree);
			list_del_rcu(&bdi->bdi_list);
			INIT_LIST_HEAD(&bdi->bdi_list);
		}
	}
	synchronize_rcu_expedited();

	wb_shutdown(&bdi->wb);
	WARN_ON(test_bit(WB_registered, &bdi->wb.state));
	// Cgroup contexts: none while memory cgroups are off, but a release in
	// progress must finish before the list is emptied.
	{
		Guard<mutex> release_guard(&bdi->cgwb_release_mutex);
		spin_lock_irq(&cgwb_lock);
		while (!list_empty(&bdi->wb_list)) {
			struct bdi_writeback *wb = list_first_entry(&bdi->wb_list, struct bdi_writeback, bdi_node);
			spin_unlock_irq(&cgwb_lock);
			wb_shutdown(wb);
			spin_lock_irq(&cgwb_lock);
		}
		spin_unlock_irq(&cgwb_lock);
	}

	// Give the reservation back.
	if (bdi->min_ratio)
		(void)bdi_set_min_ratio(bdi, 0);

	if (bdi->dev) {
		device_unregister(bdi->dev);
		bdi->dev = nullptr;
	}
	if (bdi->owner) {
		put_device(bdi->owner);
		bdi->owner = nullptr;
	}
}

struct backing_dev_info *bdi_get_by_id(u64 id)
{
	Guard<spinlock_t, Bh> guard(&bdi_lock);
	struct rb_node *node = bdi_tree.rb_node;

	while (node) {
		auto *bdi = rb_entry(node, struct backing_dev_info, rb_node);
		if (id < bdi->id)
			node = node->rb_left;
		else if (id > bdi->id)
			node = node->rb_right;
		else
			return bdi_get(bdi);
	}
	return nullptr;
}

const char *bdi_dev_name(struct backing_dev_info *bdi)
{
	if (!bdi || !bdi->dev)
		return "(unknown)";
	return bdi->dev_name;
}

int bdi_set_min_ratio(struct backing_dev_info *bdi, unsigned int min_ratio)
{
	Guard<spinlock_t, Bh> guard(&bdi_lock);

	if (min_ratio > bdi->max_ratio)
		return -EINVAL;
	if (min_ratio < bdi->min_ratio) {
		bdi_min_ratio -= bdi->min_ratio - min_ratio;
		bdi->min_ratio = min_ratio;
		return 0;
	}
	// The reservations of all devices stay below the whole limit.
	unsigned int increase = min_ratio - bdi->min_ratio;
	if (bdi_min_ratio + increase >= 100)
		return -EINVAL;
	bdi_min_ratio += increase;
	bdi->min_ratio = min_ratio;
	return 0;
}

int bdi_set_max_ratio(struct backing_dev_info *bdi, unsigned int max_ratio)
{
	if (max_ratio > 100)
		return -EINVAL;

	Guard<spinlock_t, Bh> guard(&bdi_lock);
	if (bdi->min_ratio > max_ratio)
		return -EINVAL;
	bdi->max_ratio = max_ratio;
	bdi->max_prop_frac = max_ratio * 1024 / 100;
	return 0;
}

void bdi_put(struct backing_dev_info *bdi)
{
	kref_put(&bdi->refcnt, [](struct kref *ref) {
		auto *b = container_of(ref, struct backing_dev_info, refcnt);
		WARN_ON_ONCE(test_bit(WB_registered, &b->wb.state));
		WARN_ON_ONCE(b->dev);
		wb_exit(&b->wb);
		kfree(b);
	});
}

struct bdi_writeback *wb_get_lookup(struct backing_dev_info *bdi, struct cgroup_subsys_state *memcg_css)
{
	// TODO: cgroup contexts once memory cgroups exist; all is root now.
	return &bdi->wb;
}

struct bdi_writeback *wb_get_create(struct backing_dev_info *bdi, struct cgroup_subsys_state *memcg_css, gfp_t gfp)
{
	return wb_get_lookup(bdi, memcg_css);
}

// TODO: killing the cgroup contexts of a block cgroup going offline.
void wb_blkcg_offline(struct cgroup_subsys_state *css) {}

void wb_wakeup_delayed(struct bdi_writeback *wb)
{
	unsigned long timeout = msecs_to_jiffies(dirty_writeback_interval * 10);

	Guard<spinlock_t, Irq> guard(&wb->work_lock);
	if (test_bit(WB_registered, &wb->state))
		queue_delayed_work(bdi_wq, &wb->dwork, timeout);
}

} // extern "C"

/* The attribute files of /sys/class/bdi/<name>/. */

static struct backing_dev_info *dev_to_bdi(struct device *dev) { return (struct backing_dev_info *)dev_get_drvdata(dev); }

static ssize_t read_ahead_kb_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	unsigned long read_ahead_kb;
	int ret = kstrtoul(buf, 10, &read_ahead_kb);

	if (ret < 0)
		return ret;
	dev_to_bdi(dev)->ra_pages = read_ahead_kb >> (PAGE_SHIFT - 10);
	return (ssize_t)count;
}

static ssize_t read_ahead_kb_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%lld\n", (long long)(dev_to_bdi(dev)->ra_pages << (PAGE_SHIFT - 10)));
}
static DEVICE_ATTR_RW(read_ahead_kb);

// A decimal percentage handed to set; its error, or the whole write.
static ssize_t ratio_store(struct device *dev, const char *buf, size_t count,
			   int (*set)(struct backing_dev_info *bdi, unsigned int ratio))
{
	unsigned int ratio;
	int ret = kstrtouint(buf, 10, &ratio);

	if (ret < 0)
		return ret;
	ret = set(dev_to_bdi(dev), ratio);
	return ret ? ret : (ssize_t)count;
}

static ssize_t min_ratio_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	return ratio_store(dev, buf, count, bdi_set_min_ratio);
}

static ssize_t min_ratio_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%lld\n", (long long)dev_to_bdi(dev)->min_ratio);
}
static DEVICE_ATTR_RW(min_ratio);

static ssize_t max_ratio_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	return ratio_store(dev, buf, count, bdi_set_max_ratio);
}

static ssize_t max_ratio_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%lld\n", (long long)dev_to_bdi(dev)->max_ratio);
}
static DEVICE_ATTR_RW(max_ratio);

static ssize_t stable_pages_required_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	static constinit atomic_t warned = ATOMIC_INIT(0);

	// Only the first read of the system's lifetime warns.
	if (!atomic_xchg(&warned, 1))
		dev_warn(dev, "the stable_pages_required attribute has been removed. Use the stable_writes queue "
			      "attribute instead.\n");
	return sysfs_emit(buf, "%d\n", 0);
}
static DEVICE_ATTR_RO(stable_pages_required);

static struct attribute *bdi_dev_attrs[] = {
	&dev_attr_read_ahead_kb.attr,
	&dev_attr_min_ratio.attr,
	&dev_attr_max_ratio.attr,
	&dev_attr_stable_pages_required.attr,
	nullptr,
};
ATTRIBUTE_GROUPS(bdi_dev);

extern "C" {

int __init bdi_class_init(void)
{
	struct class_ *cls = class_create(nullptr, "bdi");

	if (IS_ERR(cls))
		return (int)PTR_ERR(cls);
	cls->dev_groups = bdi_dev_groups;
	bdi_class = cls;
	// TODO: the debugfs directory "bdi".
	return 0;
}
postcore_initcall(bdi_class_init);

int __init cgwb_init(void)
{
	// Releases run one at a time.
	cgwb_release_wq = alloc_workqueue("cgwb_release", 0, 1);
	return cgwb_release_wq ? 0 : -ENOMEM;
}
subsys_initcall(cgwb_init);

int __init default_bdi_init(void)
{
	bdi_wq = alloc_workqueue("writeback", WQ_MEM_RECLAIM | WQ_UNBOUND | WQ_SYSFS, 0);
	return bdi_wq ? 0 : -ENOMEM;
}
subsys_initcall(default_bdi_init);

} // extern "C"

// The character-device registry in the image: racing first opens of one
// inode, numbers nobody serves, and the registry being set up at start.
#include "ktest.h"
#include <telvo/cdev.h>
#include <telvo/fs.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/atomic.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {

constinit atomic_t opened = ATOMIC_INIT(0);

int counting_open(struct inode *, struct file *)
{
	atomic_inc(&opened);
	return 0;
}

constinit const struct file_operations counting_fops = { .owner = nullptr, .open = counting_open };

struct racer {
	struct inode *inode;
	struct completion ready;
	struct completion go;
	int result[2];
	struct completion done;
};

struct racer_arg {
	struct racer *r;
	int index;
};

int racer_fn(void *data)
{
	auto *a = (struct racer_arg *)data;
	struct file f = {};
	complete(&a->r->ready);
	// Both wake at once; no spinning that could starve the other side.
	wait_for_completion(&a->r->go);
	a->r->result[a->index] = chrdev_open(a->r->inode, &f);
	complete(&a->r->done);
	return 0;
}

} // namespace

KTEST(char_dev, racing_first_opens_bind_once)
{
	int major = __register_chrdev(0, 0, 1, "ktest-cdev", &counting_fops);
	KASSERT_TRUE(major > 0);
	static struct racer r;
	static struct racer_arg args[2];
	struct inode *inode = (struct inode *)kzalloc(sizeof(struct inode), GFP_KERNEL);
	KASSERT_TRUE(inode);

	for (int round = 0; round < 20; round++) {
		memset(inode, 0, sizeof(*inode));
		INIT_LIST_HEAD(&inode->i_devices);
		inode->i_mapping = &inode->i_data;
		inode->i_rdev = MKDEV(major, 0);
		memset(&r, 0, sizeof(r));
		r.inode = inode;
		init_completion(&r.done);
		init_completion(&r.ready);
		init_completion(&r.go);
		atomic_set(&opened, 0);
		for (int i = 0; i < 2; i++) {
			args[i] = { &r, i };
			KASSERT_TRUE(!IS_ERR(kthread_run(racer_fn, &args[i], "ktest-cdev%d", i)));
		}
		wait_for_completion(&r.ready);
		wait_for_completion(&r.ready);
		complete_all(&r.go);
		wait_for_completion(&r.done);
		wait_for_completion(&r.done);

		KEXPECT_EQ(r.result[0], 0);
		KEXPECT_EQ(r.result[1], 0);
		KEXPECT_EQ(atomic_read(&opened), 2);
		struct cdev *c = inode->i_cdev;
		KASSERT_TRUE(c);
		// Bound once: the inode sits on the list a single time.
		KEXPECT_EQ(c->list.next, &inode->i_devices);
		KEXPECT_EQ(c->list.prev, &inode->i_devices);
		// The registry's reference plus one per open.
		KEXPECT_EQ(kref_read(&c->kobj.kref), 3u);
		cdev_put(c);
		cdev_put(c);
		cd_forget(inode);
	}
	__unregister_chrdev(major, 0, 1, "ktest-cdev");
	kfree(inode);
}

KTEST(char_dev, unserved_numbers_give_enxio)
{
	struct inode *inode = (struct inode *)kzalloc(sizeof(struct inode), GFP_KERNEL);
	KASSERT_TRUE(inode);
	INIT_LIST_HEAD(&inode->i_devices);
	inode->i_rdev = MKDEV(511, 77);
	struct file f = {};
	KEXPECT_EQ(chrdev_open(inode, &f), -ENXIO);
	KEXPECT_EQ(inode->i_cdev, (struct cdev *)nullptr);
	// A reservation alone serves nothing.
	KEXPECT_EQ(register_chrdev_region(MKDEV(511, 77), 1, "ktest-reserved"), 0);
	KEXPECT_EQ(chrdev_open(inode, &f), -ENXIO);
	unregister_chrdev_region(MKDEV(511, 77), 1);
	kfree(inode);
}

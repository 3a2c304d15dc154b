/*
 * Entries of /proc.
 *
 * TODO: the proc filesystem (subsystem 16); until it exists the files are
 * recorded by name so that they appear once it is mounted.
 */
#include <telvo/proc_fs.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/mutex.h>

struct proc_dir_entry {
	const char *name;
	umode_t mode;
	struct proc_dir_entry *parent;
	int (*single_show)(struct seq_file *, void *);
	void *data;
	struct proc_dir_entry *next;
};

namespace {
constinit struct proc_dir_entry *proc_entries;
constinit DEFINE_MUTEX(proc_entries_lock);
} // namespace

extern "C" struct proc_dir_entry *proc_create_single_data(const char *name, umode_t mode,
							  struct proc_dir_entry *parent,
							  int (*show)(struct seq_file *, void *), void *data)
{
	struct proc_dir_entry *e = (struct proc_dir_entry *)kzalloc(sizeof(*e), GFP_KERNEL);
	if (!e)
		return nullptr;
	e->name = name;
	e->mode = mode;
	e->parent = parent;
	e->single_show = show;
	e->data = data;
	Guard<mutex> guard(&proc_entries_lock);
	e->next = proc_entries;
	proc_entries = e;
	return e;
}

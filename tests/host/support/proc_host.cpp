// Host stand-in for the /proc tree in the filesystem-core programs: the
// registries that add files at start-up get an entry nobody mounts.
#include <telvo/proc_fs.h>

extern "C" struct proc_dir_entry *proc_create_single_data(const char *name, umode_t mode,
							  struct proc_dir_entry *parent,
							  int (*show)(struct seq_file *, void *), void *data)
{
	// Any non-null entry: callers only test for failure.
	static char entry;
	return (struct proc_dir_entry *)&entry;
}

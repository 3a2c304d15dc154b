#pragma once
// Files under /proc.
#include <telvo/types.h>

struct seq_file;
struct proc_dir_entry;

extern "C" {
// A file whose whole text one show call writes.
struct proc_dir_entry *proc_create_single_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       int (*show)(struct seq_file *, void *), void *data);
}

#define proc_create_single(name, mode, parent, show) proc_create_single_data(name, mode, parent, show, nullptr)

#pragma once
// What the host stand-in of the procfs side of the tunables reports.
struct hlist_head;

// Called for each header whose dentries unregistration drops.
extern void (*host_proc_invalidate_hook)(struct hlist_head *inodes);

#pragma once
// The shared-memory file system (tmpfs).
struct fs_context;

extern "C" int shmem_init_fs_context(struct fs_context *fc);

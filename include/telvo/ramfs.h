#pragma once
// The page-cache-only file system.
struct fs_context;

extern "C" int ramfs_init_fs_context(struct fs_context *fc);

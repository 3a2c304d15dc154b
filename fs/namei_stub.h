#pragma once
/*
 * TODO: the path walk (kern_path, user_path_at and their flags); until it
 * lands the mount calls and the start-up helpers use the stand-in in
 * namei_stub.cpp. Drop both once the walk exists.
 */
#include <telvo/path.h>

#ifndef LKUP_FOLLOW
#define LKUP_FOLLOW 0x1
#define LKUP_DIRECTORY 0x2
#define LKUP_AUTOMOUNT 0x4
#define LKUP_MOUNTPOINT 0x80
#define LKUP_DOWN 0x8000
#endif

extern "C" {
[[nodiscard]] int kern_path(const char *name, unsigned int flags, struct path *path);
[[nodiscard]] int user_path_at(int dfd, const char __user *name, unsigned int flags, struct path *path);
}

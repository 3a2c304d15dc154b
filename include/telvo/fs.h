#pragma once
// Files and paths.
#include <telvo/types.h>

struct file;

extern "C" {
// The file's path, built at the end of buf; an encoded error when it does
// not fit.
char *file_path(struct file *file, char *buf, int buflen);
}

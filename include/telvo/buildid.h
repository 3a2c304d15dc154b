#pragma once
// Build IDs: the identifier the linker writes into an ELF note.
#include <telvo/types.h>

#define BUILD_ID_SIZE_MAX 20

struct vm_area_struct;

extern "C" {
// The image's own, zero-padded.
extern unsigned char vmtelvo_build_id[BUILD_ID_SIZE_MAX];
void init_vmtelvo_build_id(void);
// 0, or -EINVAL when the notes hold no build ID.
int build_id_parse_buf(const void *buf, unsigned char *build_id, u32 buf_size);
// The build ID of the file a user memory area maps: 0, -EINVAL or -EFAULT.
int build_id_parse(struct vm_area_struct *vma, unsigned char *build_id, u32 *size);
}

// The build ID of an ELF executable or shared object from its first page
// (4096 bytes at page): 0 or -EINVAL.
int build_id_parse_page(const void *page, unsigned char *build_id, u32 *size);

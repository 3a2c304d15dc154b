#pragma once
// The boot loader's tag list: a header of size (in words) and tag number,
// then the payload; a header of size 0 ends the list.
#include <telvo/types.h>

#define ATAG_NONE 0x00000000
#define ATAG_CORE 0x54410001
#define ATAG_MEM 0x54410002
#define ATAG_VIDEOTEXT 0x54410003
#define ATAG_SERIAL 0x54410006
#define ATAG_REVISION 0x54410007
#define ATAG_CMDLINE 0x54410009

struct tag_header {
	u32 size;
	u32 tag;
};

struct tag_core {
	u32 flags; // bit 0: read-only root
	u32 pagesize;
	u32 rootdev;
};

struct tag_mem32 {
	u32 size;
	u32 start;
};

struct tag_videotext {
	u8 x;
	u8 y;
	u16 video_page;
	u8 video_mode;
	u8 video_cols;
	u16 video_ega_bx;
	u8 video_lines;
	u8 video_isvga;
	u16 video_points;
};

struct tag_serialnr {
	u32 low;
	u32 high;
};

struct tag_revision {
	u32 rev;
};

struct tag_cmdline {
	char cmdline[1];
};

struct tag {
	struct tag_header hdr;
	union {
		struct tag_core core;
		struct tag_mem32 mem;
		struct tag_videotext videotext;
		struct tag_serialnr serialnr;
		struct tag_revision revision;
		struct tag_cmdline cmdline;
	} u;
};
static_assert(sizeof(struct tag_videotext) == 12, "boot loader layout");

// An entry of the tag table: the handler of one tag number.
struct tagtable {
	u32 tag;
	int (*parse)(const struct tag *t);
};

#define tag_next(t) ((struct tag *)((u32 *)(t) + (t)->hdr.size))
#define tag_size(type) ((sizeof(struct tag_header) + sizeof(struct type)) >> 2)
#define for_each_tag(t, base) for (t = base; t->hdr.size; t = tag_next(t))

extern "C" {
extern const struct tagtable __tagtable_begin[], __tagtable_end[];
// The raw copy of the list as the boot loader gave it.
extern char atags_copy[1536];
void save_atags(const struct tag *tags);
}

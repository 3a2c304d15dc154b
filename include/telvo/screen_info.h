#pragma once
// The boot text screen as the boot loader or firmware describes it.
#include <telvo/types.h>

struct screen_info {
	u8 orig_x;
	u8 orig_y;
	u16 ext_mem_k;
	u16 orig_video_page;
	u8 orig_video_mode;
	u8 orig_video_cols;
	u8 flags;
	u8 unused2;
	u16 orig_video_ega_bx;
	u16 unused3;
	u8 orig_video_lines;
	u8 orig_video_isVGA;
	u16 orig_video_points;
	// TODO: the linear-framebuffer and VESA fields with their users.
	u8 lfb[46];
};
static_assert(sizeof(struct screen_info) == 64, "layout shared with firmware");

extern "C" {
extern struct screen_info screen_info;
}

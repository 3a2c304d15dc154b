// Machine selection from the machine number and the boot loader's tag list.
#include <asm/setup_tags.h>
#include <asm/setup.h>
#include <asm/memory.h>
#include <asm/mach/arch.h>
#include <asm/procinfo.h>
#include <telvo/screen_info.h>
#include <telvo/memblock.h>
#include <telvo/root_dev.h>
#include <telvo/of_fdt.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/init.h>

extern "C" {
struct screen_info screen_info = { .orig_video_cols = 80, .orig_video_lines = 30, .orig_video_isVGA = 1,
				   .orig_video_points = 8 };
char atags_copy[1536] __initdata;
}

namespace {

char default_command_line[COMMAND_LINE_SIZE] __initdata;

// One 16 MiB bank at the RAM base when the boot loader gives nothing.
struct {
	struct tag_header hdr1;
	struct tag_core core;
	struct tag_header hdr2;
	struct tag_mem32 mem;
	struct tag_header hdr3;
} default_tags __initdata = {
	{ tag_size(tag_core), ATAG_CORE },
	{ 1, PAGE_SIZE, 0xff },
	{ tag_size(tag_mem32), ATAG_MEM },
	{ 16 * 1024 * 1024, 0 },
	{ 0, ATAG_NONE },
};

int __init parse_tag_core(const struct tag *tag)
{
	if (tag->hdr.size > 2) {
		if ((tag->u.core.flags & 1) == 0)
			root_mountflags &= ~1;
		u32 major = (tag->u.core.rootdev >> 8) & 0xff, minor = tag->u.core.rootdev & 0xff;
		ROOT_DEV = (major << 20) | minor;
	}
	return 0;
}

int __init parse_tag_mem32(const struct tag *tag)
{
	return arm_add_memory(tag->u.mem.start, tag->u.mem.size);
}

int __init parse_tag_videotext(const struct tag *tag)
{
	screen_info.orig_x = tag->u.videotext.x;
	screen_info.orig_y = tag->u.videotext.y;
	screen_info.orig_video_page = tag->u.videotext.video_page;
	screen_info.orig_video_mode = tag->u.videotext.video_mode;
	screen_info.orig_video_cols = tag->u.videotext.video_cols;
	screen_info.orig_video_ega_bx = tag->u.videotext.video_ega_bx;
	screen_info.orig_video_lines = tag->u.videotext.video_lines;
	screen_info.orig_video_isVGA = tag->u.videotext.video_isvga;
	screen_info.orig_video_points = tag->u.videotext.video_points;
	return 0;
}

int __init parse_tag_serialnr(const struct tag *tag)
{
	system_serial_low = tag->u.serialnr.low;
	system_serial_high = tag->u.serialnr.high;
	return 0;
}

int __init parse_tag_revision(const struct tag *tag)
{
	system_rev = tag->u.revision.rev;
	return 0;
}

int __init parse_tag_cmdline(const struct tag *tag)
{
	(void)strscpy(default_command_line, tag->u.cmdline.cmdline, COMMAND_LINE_SIZE);
	return 0;
}

// The tag table, in this order; the RAM-disk tags belong to memory set-up.
__section(".taglist.init") __used const struct tagtable tag_handlers[] = {
	{ ATAG_CMDLINE, parse_tag_cmdline },   { ATAG_REVISION, parse_tag_revision },
	{ ATAG_SERIAL, parse_tag_serialnr },   { ATAG_VIDEOTEXT, parse_tag_videotext },
	{ ATAG_MEM, parse_tag_mem32 },         { ATAG_CORE, parse_tag_core },
};

void __init parse_tag(const struct tag *tag)
{
	for (const struct tagtable *t = __tagtable_begin; t < __tagtable_end; t++) {
		if (tag->hdr.tag == t->tag) {
			(void)t->parse(tag);
			return;
		}
	}
	pr_warn("Ignoring unrecognised tag 0x%08x\n", tag->hdr.tag);
}

} // namespace

extern "C" {

void __init save_atags(const struct tag *tags)
{
	memcpy(atags_copy, tags, sizeof(atags_copy));
}

const struct machine_desc *__init setup_machine_tags(void *atags_vaddr, unsigned int machine_nr)
{
	struct tag *tags = (struct tag *)&default_tags;
	const struct machine_desc *mdesc = nullptr, *p;
	char *from = default_command_line;

	default_tags.mem.start = (u32)PHYS_OFFSET;

	for (p = __arch_info_begin; p < __arch_info_end; p++) {
		if (machine_nr == p->nr) {
			pr_info("Machine: %s\n", p->name);
			mdesc = p;
			break;
		}
	}
	if (!mdesc)
		return nullptr;

	if (atags_vaddr)
		tags = (struct tag *)atags_vaddr;
	else if (mdesc->atag_offset)
		tags = (struct tag *)(PAGE_OFFSET + mdesc->atag_offset);

	if (tags->hdr.tag != ATAG_CORE) {
		early_print("Warning: Neither atags nor dtb found\n");
		tags = (struct tag *)&default_tags;
	}

	if (mdesc->fixup)
		mdesc->fixup(tags, &from);

	if (tags->hdr.tag == ATAG_CORE) {
		// Memory the fix-up put in place wins over the banks of the list.
		if (memblock_phys_mem_size()) {
			struct tag *t;
			for_each_tag(t, tags)
				if (t->hdr.tag == ATAG_MEM)
					t->hdr.tag = ATAG_NONE;
		}
		save_atags(tags);
		for (; tags->hdr.size; tags = tag_next(tags))
			parse_tag(tags);
	}

	(void)strscpy(boot_command_line, from, COMMAND_LINE_SIZE);
	return mdesc;
}

} // extern "C"

// TODO: /proc/atags once procfs exists.

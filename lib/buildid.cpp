/*
 * Build IDs: found in a buffer of ELF notes, in the image's own notes, or
 * in the first page of an ELF file.
 */
#include <telvo/buildid.h>
#include <telvo/elf.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/compiler.h>
#include <telvo/sections.h>

extern "C" {
unsigned char vmtelvo_build_id[BUILD_ID_SIZE_MAX];
}

namespace {
constexpr u64 PAGE_BYTES = 4096;

constexpr u64 align4(u64 n)
{
	return (n + 3) & ~(u64)3;
}

// Notes need not be aligned in a file's page: fields are copied out.
template <typename T> T load(const unsigned char *p)
{
	T v;
	memcpy(&v, p, sizeof(v));
	return v;
}

int parse_build_id_buf(unsigned char *build_id, u32 *size, const unsigned char *note_start, u64 note_size)
{
	// 64-bit offsets: sizes read from the notes cannot wrap them.
	u64 offs = 0;

	while (offs + sizeof(Elf32_Nhdr) < note_size) {
		Elf32_Nhdr nhdr = load<Elf32_Nhdr>(note_start + offs);
		u64 next = offs + sizeof(Elf32_Nhdr) + align4(nhdr.n_namesz) + align4(nhdr.n_descsz);

		if (next > note_size)
			break;
		if (nhdr.n_type == NT_GNU_BUILD_ID && nhdr.n_namesz == sizeof("GNU") &&
		    !memcmp(note_start + offs + sizeof(Elf32_Nhdr), "GNU", sizeof("GNU")) && nhdr.n_descsz > 0 &&
		    nhdr.n_descsz <= BUILD_ID_SIZE_MAX) {
			memcpy(build_id, note_start + offs + sizeof(Elf32_Nhdr) + align4(sizeof("GNU")), nhdr.n_descsz);
			memset(build_id + nhdr.n_descsz, 0, BUILD_ID_SIZE_MAX - nhdr.n_descsz);
			if (size)
				*size = nhdr.n_descsz;
			return 0;
		}
		offs = next;
	}
	return -EINVAL;
}

// A note area of the first page: it must lie entirely within that page.
int parse_page_notes(const unsigned char *page, unsigned char *build_id, u32 *size, u64 offset, u64 filesz)
{
	if (offset + filesz < offset || offset + filesz > PAGE_BYTES)
		return -EINVAL;
	return parse_build_id_buf(build_id, size, page + offset, filesz);
}

// The program headers must follow the ELF header and fit in the page.
template <typename Ehdr, typename Phdr>
int get_build_id(const unsigned char *page, unsigned char *build_id, u32 *size)
{
	Ehdr ehdr = load<Ehdr>(page);

	if (ehdr.e_phoff != sizeof(Ehdr))
		return -EINVAL;
	if (ehdr.e_phnum == 0 || ehdr.e_phnum > (PAGE_BYTES - sizeof(Ehdr)) / sizeof(Phdr))
		return -EINVAL;
	for (unsigned int i = 0; i < ehdr.e_phnum; i++) {
		Phdr phdr = load<Phdr>(page + sizeof(Ehdr) + i * sizeof(Phdr));
		if (phdr.p_type == PT_NOTE && !parse_page_notes(page, build_id, size, phdr.p_offset, phdr.p_filesz))
			return 0;
	}
	return -EINVAL;
}
} // namespace

int build_id_parse_page(const void *page_addr, unsigned char *build_id, u32 *size)
{
	const unsigned char *page = (const unsigned char *)page_addr;
	Elf32_Ehdr ehdr = load<Elf32_Ehdr>(page);

	if (memcmp(ehdr.e_ident, ELFMAG, SELFMAG))
		return -EINVAL;
	// e_type lies at the same place in both classes.
	if (ehdr.e_type != ET_EXEC && ehdr.e_type != ET_DYN)
		return -EINVAL;
	if (ehdr.e_ident[EI_CLASS] == ELFCLASS32)
		return get_build_id<Elf32_Ehdr, Elf32_Phdr>(page, build_id, size);
	if (ehdr.e_ident[EI_CLASS] == ELFCLASS64)
		return get_build_id<Elf64_Ehdr, Elf64_Phdr>(page, build_id, size);
	return -EINVAL;
}

/*
 * TODO: memory areas that map files, and the page cache holding their
 * first page. Neither exists yet, so no area maps a file; once they do,
 * page 0 is looked up without reading it (-EFAULT when absent or not up to
 * date), mapped with migration disabled and handed to build_id_parse_page.
 */
extern "C" int build_id_parse(struct vm_area_struct *vma, unsigned char *build_id, u32 *size)
{
	(void)vma;
	(void)build_id;
	(void)size;
	return -EINVAL;
}

extern "C" int build_id_parse_buf(const void *buf, unsigned char *build_id, u32 buf_size)
{
	return parse_build_id_buf(build_id, nullptr, (const unsigned char *)buf, buf_size);
}

extern "C" void __init init_vmtelvo_build_id(void)
{
	build_id_parse_buf(__start_notes, vmtelvo_build_id, (u32)(__stop_notes - __start_notes));
}

// Build IDs: the note search and the checks on an ELF file's first page.
#include "kernel_test.h"
#include <telvo/string.h>
#include <telvo/buildid.h>
#include <telvo/elf.h>
#include <telvo/errno.h>

namespace {

// Appends a note: header, name padded to 4, descriptor padded to 4.
void note(std::vector<unsigned char> &out, u32 type, const std::string &name, bool name_nul,
	  const std::vector<unsigned char> &desc)
{
	u32 namesz = (u32)name.size() + (name_nul ? 1 : 0);
	Elf32_Nhdr h = { namesz, (u32)desc.size(), type };
	const unsigned char *p = (const unsigned char *)&h;
	out.insert(out.end(), p, p + sizeof(h));
	out.insert(out.end(), name.begin(), name.end());
	if (name_nul)
		out.push_back(0);
	while (out.size() % 4)
		out.push_back(0);
	out.insert(out.end(), desc.begin(), desc.end());
	while (out.size() % 4)
		out.push_back(0);
}

std::vector<unsigned char> id_bytes(unsigned n, unsigned char first)
{
	std::vector<unsigned char> v;
	for (unsigned i = 0; i < n; i++)
		v.push_back((unsigned char)(first + i));
	return v;
}

TEST(BuildId, NoteSearch)
{
	unsigned char id[BUILD_ID_SIZE_MAX];
	std::vector<unsigned char> notes;

	// Type 3 but another owner, a 21-byte GNU descriptor, then the ID.
	note(notes, NT_GNU_BUILD_ID, "Xen", true, id_bytes(8, 0x10));
	note(notes, NT_GNU_BUILD_ID, "GNU", true, id_bytes(21, 0x20));
	note(notes, 1, "GNU", true, id_bytes(4, 0x30));
	note(notes, NT_GNU_BUILD_ID, "GNU", true, id_bytes(20, 0x40));
	memset(id, 0xff, sizeof(id));
	ASSERT_EQ(build_id_parse_buf(notes.data(), id, (u32)notes.size()), 0);
	EXPECT_EQ(std::vector<unsigned char>(id, id + 20), id_bytes(20, 0x40));

	// A short ID is zero-padded.
	std::vector<unsigned char> short_id;
	note(short_id, NT_GNU_BUILD_ID, "GNU", true, id_bytes(5, 0x50));
	memset(id, 0xff, sizeof(id));
	ASSERT_EQ(build_id_parse_buf(short_id.data(), id, (u32)short_id.size()), 0);
	EXPECT_EQ(id[4], 0x54);
	EXPECT_EQ(id[5], 0);
	EXPECT_EQ(id[19], 0);

	// The name must be "GNU" with its NUL; the area must hold the note.
	std::vector<unsigned char> no_nul;
	note(no_nul, NT_GNU_BUILD_ID, "GNUX", false, id_bytes(20, 0));
	EXPECT_EQ(build_id_parse_buf(no_nul.data(), id, (u32)no_nul.size()), -EINVAL);
	EXPECT_EQ(build_id_parse_buf(short_id.data(), id, (u32)short_id.size() - 4), -EINVAL);
	EXPECT_EQ(build_id_parse_buf(short_id.data(), id, 12), -EINVAL);

	// Sizes that would wrap a 32-bit offset stop the search.
	std::vector<unsigned char> huge;
	Elf32_Nhdr h = { 4, 0xfffffff0u, NT_GNU_BUILD_ID };
	const unsigned char *p = (const unsigned char *)&h;
	huge.insert(huge.end(), p, p + sizeof(h));
	huge.insert(huge.end(), { 'G', 'N', 'U', 0 });
	huge.resize(64);
	EXPECT_EQ(build_id_parse_buf(huge.data(), id, (u32)huge.size()), -EINVAL);
}

// An ELF executable's first page with its notes at offset 0x200.
template <typename Ehdr, typename Phdr> struct Page {
	alignas(8) unsigned char bytes[4096] = {};
	Ehdr *ehdr = (Ehdr *)bytes;

	explicit Page(unsigned char cls, unsigned phnum = 2)
	{
		memcpy(ehdr->e_ident, ELFMAG, SELFMAG);
		ehdr->e_ident[EI_CLASS] = cls;
		ehdr->e_type = ET_EXEC;
		ehdr->e_phoff = sizeof(Ehdr);
		ehdr->e_phnum = (u16)phnum;
		std::vector<unsigned char> notes;
		note(notes, NT_GNU_BUILD_ID, "GNU", true, id_bytes(20, 0x60));
		memcpy(bytes + 0x200, notes.data(), notes.size());
		Phdr *ph = (Phdr *)(bytes + sizeof(Ehdr));
		ph[phnum - 1].p_type = PT_NOTE;
		ph[phnum - 1].p_offset = 0x200;
		ph[phnum - 1].p_filesz = (u32)notes.size();
	}
	Phdr *note_phdr() { return (Phdr *)(bytes + sizeof(Ehdr)) + (ehdr->e_phnum - 1); }
	int parse(unsigned char *id, u32 *size) { return build_id_parse_page(bytes, id, size); }
};

TEST(BuildId, FirstPageOfAnElfFile)
{
	unsigned char id[BUILD_ID_SIZE_MAX];
	u32 size = 0;

	Page<Elf32_Ehdr, Elf32_Phdr> p32(ELFCLASS32);
	ASSERT_EQ(p32.parse(id, &size), 0);
	EXPECT_EQ(size, 20u);
	EXPECT_EQ(id[0], 0x60);
	p32.ehdr->e_type = ET_DYN;
	EXPECT_EQ(p32.parse(id, nullptr), 0);

	Page<Elf64_Ehdr, Elf64_Phdr> p64(ELFCLASS64);
	EXPECT_EQ(p64.parse(id, &size), 0);

	// The most program headers that fit the page, and one more.
	Page<Elf32_Ehdr, Elf32_Phdr> most32(ELFCLASS32, 126);
	EXPECT_EQ(most32.parse(id, &size), 0);
	most32.ehdr->e_phnum = 127;
	EXPECT_EQ(most32.parse(id, &size), -EINVAL);
	Page<Elf64_Ehdr, Elf64_Phdr> most64(ELFCLASS64, 72);
	EXPECT_EQ(most64.parse(id, &size), 0);
	most64.ehdr->e_phnum = 73;
	EXPECT_EQ(most64.parse(id, &size), -EINVAL);

	struct Case {
		const char *what;
		void (*spoil)(Page<Elf32_Ehdr, Elf32_Phdr> &);
	} cases[] = {
		{ "headers not right after the ELF header", [](auto &p) { p.ehdr->e_phoff = 64; } },
		{ "no program headers", [](auto &p) { p.ehdr->e_phnum = 0; } },
		{ "bad magic", [](auto &p) { p.ehdr->e_ident[1] = 'X'; } },
		{ "relocatable object", [](auto &p) { p.ehdr->e_type = 1; } },
		{ "unknown class", [](auto &p) { p.ehdr->e_ident[EI_CLASS] = 3; } },
		{ "notes beyond the page", [](auto &p) { p.note_phdr()->p_offset = 4090; } },
		{ "notes wrapping around", [](auto &p) { p.note_phdr()->p_filesz = 0xffffff00u; } },
		{ "no note header", [](auto &p) { p.note_phdr()->p_type = 1; } },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Page<Elf32_Ehdr, Elf32_Phdr> p(ELFCLASS32);
		c.spoil(p);
		EXPECT_EQ(p.parse(id, &size), -EINVAL);
	}
}

} // namespace

// Sorting and searching exception tables.
#include <telvo/extable.h>
#include <telvo/module.h>
#include <telvo/sort.h>
#include <telvo/bsearch.h>

namespace {
int cmp_ex_sort(const void *a, const void *b)
{
	const struct exception_table_entry *x = (const struct exception_table_entry *)a;
	const struct exception_table_entry *y = (const struct exception_table_entry *)b;

	// Compared, not subtracted: the addresses span more than a long's range.
	if (x->insn > y->insn)
		return 1;
	if (x->insn < y->insn)
		return -1;
	return 0;
}

int cmp_ex_search(const void *key, const void *elt)
{
	unsigned long value = *(const unsigned long *)key;
	const struct exception_table_entry *e = (const struct exception_table_entry *)elt;

	if (value > e->insn)
		return 1;
	if (value < e->insn)
		return -1;
	return 0;
}

bool within_init(const struct module *m, unsigned long addr)
{
	unsigned long base = (unsigned long)m->init_layout.base;
	return addr >= base && addr - base < m->init_layout.size;
}
} // namespace

extern "C" void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish)
{
	sort(start, (size_t)(finish - start), sizeof(*start), cmp_ex_sort, nullptr);
}

extern "C" const struct exception_table_entry *search_extable(const struct exception_table_entry *base, size_t num,
							      unsigned long value)
{
	return (const struct exception_table_entry *)bsearch(&value, base, num, sizeof(*base), cmp_ex_search);
}

extern "C" void trim_init_extable(struct module *m)
{
	// Only the ends: sorting put init code, which lies apart, at one of them.
	while (m->num_exentries && within_init(m, m->extable[0].insn)) {
		m->extable++;
		m->num_exentries--;
	}
	while (m->num_exentries && within_init(m, m->extable[m->num_exentries - 1].insn))
		m->num_exentries--;
}

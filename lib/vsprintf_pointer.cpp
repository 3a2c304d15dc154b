/*
 * The %p conversions of the printf engine: the letters after the "p" select
 * an extension that prints the object behind the pointer (a symbol, a
 * resource, an address, a MAC or IP address, a UUID, escaped bytes, a
 * bitmap, a dentry or file name, a clock, a device-tree node, a time, a set
 * of flags...). A plain %p never shows a kernel address: it prints a keyed
 * hash of it. The engine skips every letter and digit after the "p"
 * whatever the handler read.
 *
 * Handlers run in the caller's context, any context included. Every handler
 * that dereferences its argument applies the pointer check first, so a bad
 * pointer prints "(null)" or "(efault)" instead of faulting.
 */
#include <telvo/init.h>
#include <telvo/printf_spec.h>
#include <telvo/sprintf.h>
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/string_helpers.h>
#include <telvo/ctype.h>
#include <telvo/kernel.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/errname.h>
#include <telvo/hex.h>
#include <telvo/uuid.h>
#include <telvo/bitmap.h>
#include <telvo/siphash.h>
#include <telvo/random.h>
#include <telvo/workqueue.h>
#include <telvo/jiffies.h>
#include <telvo/atomic.h>
#include <telvo/preempt.h>
#include <telvo/sched.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/kallsyms.h>
#include <telvo/ioport.h>
#include <telvo/socket.h>
#include <telvo/in.h>
#include <telvo/in6.h>
#include <telvo/netdev_features.h>
#include <telvo/dcache.h>
#include <telvo/fs.h>
#include <telvo/rcupdate.h>
#include <telvo/time.h>
#include <telvo/rtc.h>
#include <telvo/clk.h>
#include <telvo/blkdev.h>
#include <telvo/mmdebug.h>
#include <telvo/of.h>
#include <telvo/property.h>
#include <telvo/uaccess.h>
#include <stdarg.h>

extern "C" {
// %pK policy, set through the "kptr_restrict" sysctl of the kernel log.
// TODO: registered in the log's sysctl table once sysctls exist.
int kptr_restrict;
// Set at boot by "no_hash_pointers" (or the object allocator's debugging
// switch); never cleared.
bool no_hash_pointers;
// Set at boot by "debug_boot_weak_hash"; read-only afterwards.
int debug_boot_weak_hash;

// The key of the plain %p hash: filled once from the random generator,
// then published by the flag (a store barrier between them).
siphash_key_t ptr_key;
bool filled_random_ptr_key;
}

namespace {

inline void put(char *&buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	++buf;
}

// Every placeholder ("(null)", "(%pI?)", "pK-error", ...) fits in this.
constexpr int PLACEHOLDER_PRECISION = 8;

char *error_string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	if (spec.precision == -1)
		spec.precision = PLACEHOLDER_PRECISION;
	return string_nocheck(buf, end, s, spec);
}

// A value in lower-case hexadecimal; without a width, zero-padded to every
// digit a pointer can have (eight here).
char *pointer_string(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	spec.base = 16;
	spec.flags |= FMT_LOWER;
	if (spec.field_width == -1) {
		spec.field_width = 2 * sizeof(ptr);
		spec.flags |= FMT_ZEROPAD;
	}
	return number(buf, end, (unsigned long)ptr, spec);
}

inline char *hex_byte_pack_upper(char *buf, u8 byte)
{
	*buf++ = hex_asc_upper[byte >> 4];
	*buf++ = hex_asc_upper[byte & 0x0f];
	return buf;
}

inline u16 be16_to_host(__be16 v)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	return __builtin_bswap16(v);
#else
	return v;
#endif
}

inline u32 be32_to_host(__be32 v)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	return __builtin_bswap32(v);
#else
	return v;
#endif
}

// Text built in a scratch area: the position is bounded by the scratch end
// and the text always ends in a NUL inside it.
struct scratch {
	char *p;
	char *end;

	void putc(char c) { ::put(p, end, c); }
	void terminate(char *start)
	{
		if (p < end)
			*p = '\0';
		else if (end > start)
			end[-1] = '\0';
	}
};

/* Hashing of plain %p. */

void fill_ptr_key_workfn(struct work_struct *work);
DECLARE_DELAYED_WORK(fill_ptr_key_work, fill_ptr_key_workfn);

/*
 * Fills the key once the random generator is ready, else tries again in two
 * seconds. The key is written before the flag that publishes it.
 */
void fill_ptr_key_workfn(struct work_struct *work)
{
	(void)work;
	if (!rng_is_initialized()) {
		queue_delayed_work(system_unbound_wq, &fill_ptr_key_work, HZ * 2);
		return;
	}
	get_random_bytes(&ptr_key, sizeof(ptr_key));
	smp_wmb();
	WRITE_ONCE(filled_random_ptr_key, true);
}

int __ptr_to_hashval(const void *ptr, unsigned long *hashval_out)
{
	if (!READ_ONCE(filled_random_ptr_key))
		return -EBUSY;
	smp_rmb();
	if (sizeof(ptr) == 4)
		*hashval_out = (unsigned long)siphash_1u32((u32)(unsigned long)ptr, &ptr_key);
	else
		*hashval_out = (unsigned long)siphash_1u64((u64)(unsigned long)ptr, &ptr_key);
	return 0;
}

/*
 * NULL and error values are no addresses and print as they are; before the
 * key exists "(ptrval)" stands in, in the width of a pointer whatever width
 * was asked, so that columns of early logs line up with later ones.
 */
char *ptr_to_id(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	unsigned long hashval;

	if (IS_ERR_OR_NULL(ptr))
		return pointer_string(buf, end, ptr, spec);

	// Early-boot debugging: a fast, weak, but stable hash.
	if (unlikely(debug_boot_weak_hash)) {
		hashval = (u32)((u32)(unsigned long)ptr * 0x61C88647U);
		return pointer_string(buf, end, (const void *)hashval, spec);
	}

	if (__ptr_to_hashval(ptr, &hashval)) {
		spec.field_width = 2 * sizeof(ptr);
		return error_string(buf, end, "(ptrval)", spec);
	}
	return pointer_string(buf, end, (const void *)hashval, spec);
}

char *default_pointer(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	if (unlikely(no_hash_pointers))
		return pointer_string(buf, end, ptr, spec);
	return ptr_to_id(buf, end, ptr, spec);
}

/*
 * %pK: 0 hashes like %p; 1 shows the raw pointer to a reader with
 * CAP_SYSLOG whose effective identity is its real one (a program that
 * opened a file while privileged and reads it after changing identity sees
 * zeros) and refuses interrupt contexts, which have no such reader; 2 and
 * anything else print zeros.
 */
char *restricted_pointer(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	switch (kptr_restrict) {
	case 0:
		return default_pointer(buf, end, ptr, spec);
	case 1: {
		if (in_hardirq() || in_serving_softirq() || in_nmi()) {
			if (spec.field_width == -1)
				spec.field_width = 2 * sizeof(ptr);
			return error_string(buf, end, "pK-error", spec);
		}
		const struct cred *cred = current_cred();
		if (!has_capability_noaudit(current, CAP_SYSLOG) || !uid_eq(cred->euid, cred->uid) ||
		    !gid_eq(cred->egid, cred->gid))
			ptr = nullptr;
		break;
	}
	default:
		ptr = nullptr;
		break;
	}
	return pointer_string(buf, end, ptr, spec);
}

/* Symbols, resources, raw bytes. */

noinline char *symbol_string(char *buf, char *end, void *ptr, struct printf_spec spec, const char *fmt)
{
	char sym[KSYM_SYMBOL_LEN];
	// "R" marks a return address; it changes nothing on this processor.
	unsigned long value = (unsigned long)ptr;

	if (*fmt == 'B' && fmt[1] == 'b')
		sprint_backtrace_build_id(sym, value);
	else if (*fmt == 'B')
		sprint_backtrace(sym, value);
	else if (*fmt == 'S' && (fmt[1] == 'b' || (fmt[1] == 'R' && fmt[2] == 'b')))
		sprint_symbol_build_id(sym, value);
	else if (*fmt != 's')
		sprint_symbol(sym, value);
	else
		sprint_symbol_no_offset(sym, value);
	return string_nocheck(buf, end, sym, spec);
}

constexpr struct printf_spec io_spec = { .type = 0, .field_width = 6, .flags = FMT_ALT | FMT_LOWER | FMT_ZEROPAD,
					 .base = 16, .precision = -1 };
constexpr struct printf_spec mem_spec = { .type = 0, .field_width = 10, .flags = FMT_ALT | FMT_LOWER | FMT_ZEROPAD,
					  .base = 16, .precision = -1 };
constexpr struct printf_spec bus_spec = { .type = 0, .field_width = 2, .flags = FMT_LOWER | FMT_ZEROPAD, .base = 16,
					  .precision = -1 };
constexpr struct printf_spec label_spec = { .type = 0, .field_width = -1, .flags = FMT_LEFT, .base = 0,
					    .precision = 10 };

/*
 * "[" type range attributes "]": %pR decodes the attributes, %pr prints the
 * whole flag word. Built in a scratch area sized for the longest form.
 */
noinline char *resource_string(char *buf, char *end, struct resource *res, struct printf_spec spec, const char *fmt)
{
	constexpr int RSRC_BUF_SIZE = sizeof("[mem - 64bit pref window disabled]");
	constexpr int FLAG_BUF_SIZE = 2 * sizeof(res->flags);
	constexpr int RAW_BUF_SIZE = sizeof("[mem - flags 0x]");
	char sym[2 * RSRC_BUF_SIZE + 2 * 2 * sizeof(resource_size_t) + FLAG_BUF_SIZE + RAW_BUF_SIZE + 16];
	char *p = sym, *pend = sym + sizeof(sym);
	bool decode = fmt[0] == 'R';
	const struct printf_spec *specp;

	if (check_pointer(&buf, end, res, spec))
		return buf;

	put(p, pend, '[');
	if (res->flags & IORESOURCE_IO) {
		p = string_nocheck(p, pend, "io  ", label_spec);
		specp = &io_spec;
	} else if (res->flags & IORESOURCE_MEM) {
		p = string_nocheck(p, pend, "mem ", label_spec);
		specp = &mem_spec;
	} else if (res->flags & IORESOURCE_IRQ) {
		p = string_nocheck(p, pend, "irq ", label_spec);
		specp = &default_dec_spec;
	} else if (res->flags & IORESOURCE_DMA) {
		p = string_nocheck(p, pend, "dma ", label_spec);
		specp = &default_dec_spec;
	} else if (res->flags & IORESOURCE_BUS) {
		p = string_nocheck(p, pend, "bus ", label_spec);
		specp = &bus_spec;
	} else {
		p = string_nocheck(p, pend, "??? ", label_spec);
		specp = &mem_spec;
		decode = false;
	}
	if (decode && (res->flags & IORESOURCE_UNSET)) {
		p = string_nocheck(p, pend, "size ", label_spec);
		p = number(p, pend, resource_size(res), *specp);
	} else {
		p = number(p, pend, res->start, *specp);
		if (res->start != res->end) {
			put(p, pend, '-');
			p = number(p, pend, res->end, *specp);
		}
	}
	if (decode) {
		if (res->flags & IORESOURCE_MEM_64)
			p = string_nocheck(p, pend, " 64bit", label_spec);
		if (res->flags & IORESOURCE_PREFETCH)
			p = string_nocheck(p, pend, " pref", label_spec);
		if (res->flags & IORESOURCE_WINDOW)
			p = string_nocheck(p, pend, " window", label_spec);
		if (res->flags & IORESOURCE_DISABLED)
			p = string_nocheck(p, pend, " disabled", label_spec);
	} else {
		p = string_nocheck(p, pend, " flags ", label_spec);
		p = number(p, pend, res->flags, default_flag_spec);
	}
	put(p, pend, ']');
	scratch{ p, pend }.terminate(sym);
	return string_nocheck(buf, end, sym, spec);
}

// The field width is the byte count: at most 64, 1 when none was given,
// nothing at all for 0.
char *hex_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	int len = 1;
	char separator;

	if (spec.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'C': separator = ':'; break;
	case 'D': separator = '-'; break;
	case 'N': separator = 0; break;
	default: separator = ' '; break;
	}
	if (spec.field_width > 0)
		len = min(spec.field_width, 64);

	for (int i = 0; i < len; ++i) {
		put(buf, end, hex_asc_hi(addr[i]));
		put(buf, end, hex_asc_lo(addr[i]));
		if (separator && i != len - 1)
			put(buf, end, separator);
	}
	return buf;
}

/* Bitmaps: the bit count is the field width. */

// 32-bit chunks in hexadecimal, most significant first, separated by ",";
// the first chunk has as many digits as its bits need.
char *bitmap_string(char *buf, char *end, const unsigned long *bitmap, struct printf_spec spec, const char *fmt)
{
	constexpr int CHUNKSZ = 32;
	int nr_bits = max(spec.field_width, 0);
	int chunksz;
	bool first = true;

	(void)fmt;
	if (check_pointer(&buf, end, bitmap, spec))
		return buf;

	spec = { .type = 0, .field_width = 0, .flags = FMT_LOWER | FMT_ZEROPAD, .base = 16, .precision = -1 };
	chunksz = nr_bits & (CHUNKSZ - 1);
	if (chunksz == 0)
		chunksz = CHUNKSZ;

	for (int i = ALIGN(nr_bits, CHUNKSZ) - CHUNKSZ; i >= 0; i -= CHUNKSZ) {
		u32 chunkmask = (u32)((1ULL << chunksz) - 1);
		int word = i / BITS_PER_LONG, bit = i % BITS_PER_LONG;
		u32 val = (u32)(bitmap[word] >> bit) & chunkmask;

		if (!first)
			put(buf, end, ',');
		first = false;
		spec.field_width = DIV_ROUND_UP(chunksz, 4);
		buf = number(buf, end, val, spec);
		chunksz = CHUNKSZ;
	}
	return buf;
}

// Runs of set bits in decimal: "a-b" or "a", separated by ",".
char *bitmap_list_string(char *buf, char *end, const unsigned long *bitmap, struct printf_spec spec,
			 const char *fmt)
{
	unsigned long nr_bits = max(spec.field_width, 0);
	unsigned long rbot, rtop;
	bool first = true;

	(void)fmt;
	if (check_pointer(&buf, end, bitmap, spec))
		return buf;

	for_each_set_bitrange(rbot, rtop, bitmap, nr_bits) {
		if (!first)
			put(buf, end, ',');
		first = false;
		buf = number(buf, end, rbot, default_dec_spec);
		if (rtop == rbot + 1)
			continue;
		put(buf, end, '-');
		buf = number(buf, end, rtop - 1, default_dec_spec);
	}
	return buf;
}

/* Network addresses. */

char *mac_address_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	char mac_addr[sizeof("xx:xx:xx:xx:xx:xx")];
	char *p = mac_addr;
	char separator;
	bool reversed = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'F':
		separator = '-';
		break;
	case 'R':
		reversed = true;
		[[fallthrough]];
	default:
		separator = ':';
		break;
	}
	for (int i = 0; i < 6; i++) {
		p = hex_byte_pack(p, reversed ? addr[5 - i] : addr[i]);
		if (fmt[0] == 'M' && i != 5)
			*p++ = separator;
	}
	*p = '\0';
	return string_nocheck(buf, end, mac_addr, spec);
}

// Dotted decimal; "i" pads each part to three digits; "h" and "l" read the
// bytes in reverse (host) order, "n", "b" and none in memory order.
char *ip4_string(char *p, const u8 *addr, const char *fmt)
{
	bool leading_zeros = fmt[0] == 'i';
	int index, step;

	switch (fmt[2]) {
	case 'h':
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	case 'l':
#endif
		index = 3;
		step = -1;
		break;
	default:
		index = 0;
		step = 1;
		break;
	}
	for (int i = 0; i < 4; i++) {
		u8 v = addr[index];
		int digits = v >= 100 ? 3 : v >= 10 ? 2 : 1;

		if (leading_zeros)
			for (int z = digits; z < 3; z++)
				*p++ = '0';
		if (digits == 3)
			*p++ = '0' + v / 100;
		if (digits >= 2)
			*p++ = '0' + v / 10 % 10;
		*p++ = '0' + v % 10;
		if (i < 3)
			*p++ = '.';
		index += step;
	}
	*p = '\0';
	return p;
}

bool ipv6_addr_v4mapped(const struct in6_addr *a)
{
	return a->s6_addr32[0] == 0 && a->s6_addr32[1] == 0 && be32_to_host(a->s6_addr32[2]) == 0x0000ffff;
}

bool ipv6_addr_is_isatap(const struct in6_addr *a)
{
	return (be32_to_host(a->s6_addr32[2]) | 0x02000000) == 0x02005EFE;
}

/*
 * The compressed form: the longest run of zero groups (the first of equal
 * runs; never a single group) becomes "::"; IPv4-mapped and ISATAP
 * addresses end in dotted IPv4.
 */
char *ip6_compressed_string(char *p, const char *addr)
{
	struct in6_addr in6;
	unsigned char zerolength[8] = {};
	int longest = 1, colonpos = -1, range;
	bool needcolon = false, use_ipv4;

	memcpy(&in6, addr, sizeof(in6));
	use_ipv4 = ipv6_addr_v4mapped(&in6) || ipv6_addr_is_isatap(&in6);
	range = use_ipv4 ? 6 : 8;

	for (int i = 0; i < range; i++)
		for (int j = i; j < range && in6.s6_addr16[j] == 0; j++)
			zerolength[i]++;
	for (int i = 0; i < range; i++) {
		if (zerolength[i] > longest) {
			longest = zerolength[i];
			colonpos = i;
		}
	}

	for (int i = 0; i < range; i++) {
		if (i == colonpos) {
			if (needcolon || i == 0)
				*p++ = ':';
			*p++ = ':';
			needcolon = false;
			i += longest - 1;
			continue;
		}
		if (needcolon)
			*p++ = ':';
		// Lower-case hex without leading zeros.
		u16 word = be16_to_host(in6.s6_addr16[i]);
		u8 hi = word >> 8, lo = word & 0xff;
		if (hi) {
			if (hi > 0x0f)
				p = hex_byte_pack(p, hi);
			else
				*p++ = hex_asc_lo(hi);
			p = hex_byte_pack(p, lo);
		} else if (lo > 0x0f) {
			p = hex_byte_pack(p, lo);
		} else {
			*p++ = hex_asc_lo(lo);
		}
		needcolon = true;
	}

	if (use_ipv4) {
		if (needcolon)
			*p++ = ':';
		p = ip4_string(p, &in6.s6_addr[12], "I4");
	}
	*p = '\0';
	return p;
}

// Eight groups of four digits separated by ":" ("I"), or 32 digits ("i").
char *ip6_string(char *p, const char *addr, const char *fmt)
{
	for (int i = 0; i < 8; i++) {
		p = hex_byte_pack(p, *addr++);
		p = hex_byte_pack(p, *addr++);
		if (fmt[0] == 'I' && i != 7)
			*p++ = ':';
	}
	*p = '\0';
	return p;
}

char *ip6_addr_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	char ip6_addr[sizeof("xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255")];

	if (fmt[0] == 'I' && fmt[2] == 'c')
		ip6_compressed_string(ip6_addr, (const char *)addr);
	else
		ip6_string(ip6_addr, (const char *)addr, fmt);
	return string_nocheck(buf, end, ip6_addr, spec);
}

char *ip4_addr_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	char ip4_addr[sizeof("255.255.255.255")];

	ip4_string(ip4_addr, addr, fmt);
	return string_nocheck(buf, end, ip4_addr, spec);
}

// Room for the port, flow information and scope printed with the caller's
// own width; a wider field is cut.
constexpr int SA_FIELD_ROOM = 48;

/*
 * "[" address "]" when any of p, f, s is given; then ":" port, "/" flow
 * information (28 bits) and "%" scope, each formatted with the caller's
 * spec; the whole is printed with the caller's spec again.
 */
char *ip6_addr_string_sa(char *buf, char *end, const struct sockaddr_in6 *sa, struct printf_spec spec,
			 const char *fmt)
{
	bool have_p = false, have_s = false, have_f = false, have_c = false;
	char ip6_addr[sizeof("[xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255]") + 3 * SA_FIELD_ROOM];
	const char *addr = (const char *)&sa->sin6_addr;
	char fmt6[2] = { fmt[0], '6' };
	int off = 0;

	fmt++;
	while (isalpha(*++fmt)) {
		switch (*fmt) {
		case 'p': have_p = true; break;
		case 'f': have_f = true; break;
		case 's': have_s = true; break;
		case 'c': have_c = true; break;
		}
	}

	bool bracket = have_p || have_s || have_f;
	if (bracket) {
		ip6_addr[0] = '[';
		off = 1;
	}
	scratch s{ nullptr, ip6_addr + sizeof(ip6_addr) };
	if (fmt6[0] == 'I' && have_c)
		s.p = ip6_compressed_string(ip6_addr + off, addr);
	else
		s.p = ip6_string(ip6_addr + off, addr, fmt6);
	if (bracket)
		s.putc(']');
	if (have_p) {
		s.putc(':');
		s.p = number(s.p, s.end, be16_to_host(sa->sin6_port), spec);
	}
	if (have_f) {
		s.putc('/');
		s.p = number(s.p, s.end, be32_to_host(sa->sin6_flowinfo) & 0x0FFFFFFF, spec);
	}
	if (have_s) {
		s.putc('%');
		s.p = number(s.p, s.end, sa->sin6_scope_id, spec);
	}
	s.terminate(ip6_addr);
	return string_nocheck(buf, end, ip6_addr, spec);
}

char *ip4_addr_string_sa(char *buf, char *end, const struct sockaddr_in *sa, struct printf_spec spec,
			 const char *fmt)
{
	bool have_p = false;
	char ip4_addr[sizeof("255.255.255.255") + SA_FIELD_ROOM];
	const u8 *addr = (const u8 *)&sa->sin_addr.s_addr;
	char fmt4[4] = { fmt[0], '4', 0, 0 };

	fmt++;
	while (isalpha(*++fmt)) {
		switch (*fmt) {
		case 'p':
			have_p = true;
			break;
		case 'h':
		case 'l':
		case 'n':
		case 'b':
			fmt4[2] = *fmt;
			break;
		}
	}

	scratch s{ ip4_string(ip4_addr, addr, fmt4), ip4_addr + sizeof(ip4_addr) };
	if (have_p) {
		s.putc(':');
		s.p = number(s.p, s.end, be16_to_host(sa->sin_port), spec);
	}
	s.terminate(ip4_addr);
	return string_nocheck(buf, end, ip4_addr, spec);
}

char *ip_addr_string(char *buf, char *end, const void *ptr, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, ptr, spec))
		return buf;

	switch (fmt[1]) {
	case '6':
		return ip6_addr_string(buf, end, (const u8 *)ptr, spec, fmt);
	case '4':
		return ip4_addr_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'S': {
		const struct sockaddr *sa = (const struct sockaddr *)ptr;

		switch (sa->sa_family) {
		case AF_INET:
			return ip4_addr_string_sa(buf, end, (const struct sockaddr_in *)ptr, spec, fmt);
		case AF_INET6:
			return ip6_addr_string_sa(buf, end, (const struct sockaddr_in6 *)ptr, spec, fmt);
		default:
			return error_string(buf, end, "(einval)", spec);
		}
	}
	}
	return error_string(buf, end, fmt[0] == 'i' ? "(%pi?)" : "(%pI?)", spec);
}

/* Escaped bytes, UUIDs, nested formats, small values by reference. */

// The byte count is the field width (1 when none, nothing for 0).
char *escaped_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	bool found = true;
	int count = 1;
	unsigned int flags = 0;

	if (spec.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, spec))
		return buf;

	do {
		switch (fmt[count++]) {
		case 'a': flags |= ESC_ANY; break;
		case 'c': flags |= ESC_SPECIAL; break;
		case 'h': flags |= ESC_HEX; break;
		case 'n': flags |= ESC_NUL; break;
		case 'o': flags |= ESC_OCTAL; break;
		case 'p': flags |= ESC_PASS_PRINTABLE; break;
		case 's': flags |= ESC_WHITESPACE; break;
		default: found = false; break;
		}
	} while (found);

	if (!flags)
		flags = ESC_ANY_NP;

	int len = spec.field_width < 0 ? 1 : spec.field_width;
	buf += string_escape_mem((const char *)addr, len, buf, buf < end ? end - buf : 0, flags, nullptr);
	return buf;
}

// 8-4-4-4-12 groups; "b" (and none) lower case in memory order, "B" upper
// case, "l"/"L" with the first three groups byte-swapped (GUID order).
char *uuid_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	char uuid[UUID_STRING_LEN + 1];
	char *p = uuid;
	const u8 *index = uuid_index;
	bool uc = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (*(++fmt)) {
	case 'L':
		uc = true;
		[[fallthrough]];
	case 'l':
		index = guid_index;
		break;
	case 'B':
		uc = true;
		break;
	}
	for (int i = 0; i < 16; i++) {
		p = uc ? hex_byte_pack_upper(p, addr[index[i]]) : hex_byte_pack(p, addr[index[i]]);
		switch (i) {
		case 3:
		case 5:
		case 7:
		case 9:
			*p++ = '-';
			break;
		}
	}
	*p = '\0';
	return string_nocheck(buf, end, uuid, spec);
}

// The nested format expanded into the rest of the buffer; the caller's
// width and precision do not apply.
char *va_format_string(char *buf, char *end, struct va_format *va_fmt, struct printf_spec spec)
{
	va_list va;

	if (check_pointer(&buf, end, va_fmt, spec))
		return buf;
	va_copy(va, *va_fmt->va);
	buf += vsnprintf(buf, end > buf ? end - buf : 0, va_fmt->fmt, va);
	va_end(va);
	return buf;
}

char *netdev_bits(char *buf, char *end, const void *addr, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, addr, spec))
		return buf;
	switch (fmt[1]) {
	case 'F':
		return special_hex_number(buf, end, *(const netdev_features_t *)addr, sizeof(netdev_features_t));
	default:
		return error_string(buf, end, "(%pN?)", spec);
	}
}

/*
 * A four-character code: the bytes of the value without bit 31, low byte
 * first (non-printable ones as "."), the byte order that bit 31 marks, and
 * the value as read.
 */
char *fourcc_string(char *buf, char *end, const u32 *fourcc, struct printf_spec spec, const char *fmt)
{
	char output[sizeof("0123 little-endian (0x01234567)")];
	char *p = output;
	u32 orig, val;

	if (fmt[1] != 'c' || fmt[2] != 'c')
		return error_string(buf, end, "(%p4?)", spec);
	if (check_pointer(&buf, end, fourcc, spec))
		return buf;

	__builtin_memcpy(&orig, fourcc, sizeof(orig)); // may be unaligned
	val = orig & ~(1U << 31);
	for (unsigned int i = 0; i < sizeof(u32); i++) {
		unsigned char c = val >> (i * 8);
		*p++ = isascii(c) && isprint(c) ? c : '.';
	}
	*p++ = ' ';
	strcpy(p, orig & (1U << 31) ? "big-endian" : "little-endian");
	p += strlen(p);
	*p++ = ' ';
	*p++ = '(';
	p = special_hex_number(p, output + sizeof(output) - 2, orig, sizeof(u32));
	*p++ = ')';
	*p = '\0';
	return string(buf, end, output, spec);
}

// "0x" and two digits per byte of the address type.
char *address_val(char *buf, char *end, const void *addr, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, addr, spec))
		return buf;
	if (fmt[1] == 'd')
		return special_hex_number(buf, end, *(const dma_addr_t *)addr, sizeof(dma_addr_t));
	return special_hex_number(buf, end, *(const phys_addr_t *)addr, sizeof(phys_addr_t));
}

/* Names in the file tree. */

/*
 * The last 1 to 4 components, walking up through the parents under RCU;
 * a root reached above the first component contributes an empty name, so
 * that the text starts with "/". At most precision characters in all.
 */
char *dentry_name(char *buf, char *end, const struct dentry *d, struct printf_spec spec, const char *fmt)
{
	const char *array[4], *s;
	const struct dentry *p;
	int depth, i, n;

	switch (fmt[1]) {
	case '2':
	case '3':
	case '4':
		depth = fmt[1] - '0';
		break;
	default:
		depth = 1;
	}

	Guard<RcuRead> rcu;
	for (i = 0; i < depth; i++, d = p) {
		if (check_pointer(&buf, end, d, spec))
			return buf;
		p = READ_ONCE(d->d_parent);
		array[i] = (const char *)READ_ONCE(d->d_name.name);
		if (p == d) {
			if (i)
				array[i] = "";
			i++;
			break;
		}
	}
	s = array[--i];
	for (n = 0; n != spec.precision; n++, buf++) {
		char c = *s++;
		if (!c) {
			if (!i)
				break;
			c = '/';
			s = array[--i];
		}
		if (buf < end)
			*buf = c;
	}
	return widen_string(buf, n, end, spec);
}

char *file_dentry_name(char *buf, char *end, const struct file *f, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, f, spec))
		return buf;
	return dentry_name(buf, end, f->f_path.dentry, spec, fmt);
}

/* Times. */

char *date_str(char *buf, char *end, const struct rtc_time *tm, bool r)
{
	int year = tm->tm_year + (r ? 0 : 1900);
	int mon = tm->tm_mon + (r ? 0 : 1);

	buf = number(buf, end, year, default_dec04_spec);
	put(buf, end, '-');
	buf = number(buf, end, mon, default_dec02_spec);
	put(buf, end, '-');
	return number(buf, end, tm->tm_mday, default_dec02_spec);
}

char *time_str(char *buf, char *end, const struct rtc_time *tm, bool r)
{
	(void)r;
	buf = number(buf, end, tm->tm_hour, default_dec02_spec);
	put(buf, end, ':');
	buf = number(buf, end, tm->tm_min, default_dec02_spec);
	put(buf, end, ':');
	return number(buf, end, tm->tm_sec, default_dec02_spec);
}

/*
 * Optional "d" (date only) or "t" (time only), then any of "r" (year and
 * month as stored) and "s" (a blank instead of "T" between date and time).
 */
char *rtc_str(char *buf, char *end, const struct rtc_time *tm, struct printf_spec spec, const char *fmt)
{
	bool have_t = true, have_d = true, raw = false, iso8601_separator = true, found = true;
	int count = 2;

	if (check_pointer(&buf, end, tm, spec))
		return buf;

	switch (fmt[count]) {
	case 'd':
		have_t = false;
		count++;
		break;
	case 't':
		have_d = false;
		count++;
		break;
	}
	do {
		switch (fmt[count++]) {
		case 'r': raw = true; break;
		case 's': iso8601_separator = false; break;
		default: found = false; break;
		}
	} while (found);

	if (have_d)
		buf = date_str(buf, end, tm, raw);
	if (have_d && have_t)
		put(buf, end, iso8601_separator ? 'T' : ' ');
	if (have_t)
		buf = time_str(buf, end, tm, raw);
	return buf;
}

char *time64_str(char *buf, char *end, const time64_t *t, struct printf_spec spec, const char *fmt)
{
	struct rtc_time rtc_time;
	struct tm tm;

	if (check_pointer(&buf, end, t, spec))
		return buf;
	time64_to_tm(*t, 0, &tm);
	rtc_time.tm_sec = tm.tm_sec;
	rtc_time.tm_min = tm.tm_min;
	rtc_time.tm_hour = tm.tm_hour;
	rtc_time.tm_mday = tm.tm_mday;
	rtc_time.tm_mon = tm.tm_mon;
	rtc_time.tm_year = (int)tm.tm_year;
	rtc_time.tm_wday = tm.tm_wday;
	rtc_time.tm_yday = tm.tm_yday;
	rtc_time.tm_isdst = 0;
	return rtc_str(buf, end, &rtc_time, spec, fmt);
}

char *time_and_date(char *buf, char *end, void *ptr, struct printf_spec spec, const char *fmt)
{
	switch (fmt[1]) {
	case 'R':
		return rtc_str(buf, end, (const struct rtc_time *)ptr, spec, fmt);
	case 'T':
		return time64_str(buf, end, (const time64_t *)ptr, spec, fmt);
	default:
		return error_string(buf, end, "(%pt?)", spec);
	}
}

/* Clocks, disks, flags. */

char *clock_string(char *buf, char *end, struct clk *clk, struct printf_spec spec, const char *fmt)
{
	(void)fmt;
	if (check_pointer(&buf, end, clk, spec))
		return buf;
	return string(buf, end, __clk_get_name(clk), spec);
}

// The disk name, then for a partition a "p" when the name ends in a digit
// and the partition number.
char *bdev_name(char *buf, char *end, struct block_device *bdev, struct printf_spec spec, const char *fmt)
{
	(void)fmt;
	if (check_pointer(&buf, end, bdev, spec))
		return buf;

	struct gendisk *hd = bdev->bd_disk;
	buf = string(buf, end, hd->disk_name, spec);
	if (bdev->bd_partno) {
		size_t len = strnlen(hd->disk_name, DISK_NAME_LEN);
		if (len && isdigit(hd->disk_name[len - 1]))
			put(buf, end, 'p');
		buf = number(buf, end, bdev->bd_partno, spec);
	}
	return buf;
}

/*
 * Names in table order, each printed when all bits of its mask are still
 * set, those bits then removed; "|" between names; what is left over at the
 * end in "0x" hexadecimal.
 */
char *format_flags(char *buf, char *end, unsigned long flags, const struct trace_print_flags *names)
{
	for (; flags && names->name; names++) {
		unsigned long mask = names->mask;

		if ((flags & mask) != mask)
			continue;
		buf = string(buf, end, names->name, default_str_spec);
		flags &= ~mask;
		if (flags)
			put(buf, end, '|');
	}
	if (flags)
		buf = number(buf, end, flags, default_flag_spec);
	return buf;
}

// The main page flags are the low 22 bits; of the page fields this build
// has only the zone, 2 bits at bit 30.
constexpr unsigned long PAGEFLAGS_MASK = (1UL << 22) - 1;
struct page_flags_fields {
	int width;
	int shift;
	unsigned long mask;
	const struct printf_spec *spec;
	const char *name;
};
constexpr struct page_flags_fields pff[] = {
	{ 2, 30, 3, &default_dec_spec, "zone" },
};

char *format_page_flags(char *buf, char *end, unsigned long flags)
{
	unsigned long main_flags = flags & PAGEFLAGS_MASK;
	bool append = false;

	buf = number(buf, end, flags, default_flag_spec);
	put(buf, end, '(');
	if (main_flags) {
		buf = format_flags(buf, end, main_flags, pageflag_names);
		append = true;
	}
	for (const auto &f : pff) {
		if (!f.width)
			continue;
		if (append)
			put(buf, end, '|');
		buf = string(buf, end, f.name, default_str_spec);
		put(buf, end, '=');
		buf = number(buf, end, (flags >> f.shift) & f.mask, *f.spec);
		append = true;
	}
	put(buf, end, ')');
	return buf;
}

char *flags_string(char *buf, char *end, void *flags_ptr, struct printf_spec spec, const char *fmt)
{
	unsigned long flags;
	const struct trace_print_flags *names;

	if (check_pointer(&buf, end, flags_ptr, spec))
		return buf;

	switch (fmt[1]) {
	case 'p':
		return format_page_flags(buf, end, *(unsigned long *)flags_ptr);
	case 'v':
		flags = *(unsigned long *)flags_ptr;
		names = vmaflag_names;
		break;
	case 'g':
		flags = *(gfp_t *)flags_ptr;
		names = gfpflag_names;
		break;
	default:
		return error_string(buf, end, "(%pG?)", spec);
	}
	return format_flags(buf, end, flags, names);
}

/* Firmware and device-tree nodes. */

// For each node from the root down, its name prefix and its name.
char *fwnode_full_name_string(struct fwnode_handle *fwnode, char *buf, char *end)
{
	for (int depth = (int)fwnode_count_parents(fwnode); depth >= 0; depth--) {
		struct fwnode_handle *fw = fwnode_get_nth_parent(fwnode, depth);

		buf = string(buf, end, fwnode_get_name_prefix(fw), default_str_spec);
		buf = string(buf, end, fwnode_get_name(fw), default_str_spec);
		fwnode_handle_put(fw);
	}
	return buf;
}

/*
 * One item per letter of "fnpPFcC", separated by ":"; missing letters, or a
 * first letter outside the set, mean "f". The caller's width applies to the
 * whole.
 */
char *device_node_string(char *buf, char *end, struct device_node *dn, struct printf_spec spec, const char *fmt)
{
	static constexpr char letters[] = "fnpPFcC";
	char tbuf[sizeof("xxxx")];
	const char *p;
	char *buf_start = buf;
	struct property *prop;
	struct printf_spec str_spec = spec;

	str_spec.field_width = -1;
	if (fmt[0] != 'F')
		return error_string(buf, end, "(%pO?)", spec);
	if (check_pointer(&buf, end, dn, spec))
		return buf;

	fmt++;
	if (fmt[0] == '\0' || strcspn(fmt, letters) > 0)
		fmt = "f";

	for (bool pass = false; strspn(fmt, letters); fmt++, pass = true) {
		if (pass)
			put(buf, end, ':');

		switch (*fmt) {
		case 'f':
			buf = fwnode_full_name_string(of_fwnode_handle(dn), buf, end);
			break;
		case 'n': {
			p = fwnode_get_name(of_fwnode_handle(dn));
			struct printf_spec name_spec = str_spec;
			if (p)
				name_spec.precision = (int)(strchrnul(p, '@') - p);
			buf = string(buf, end, p, name_spec);
			break;
		}
		case 'p':
			buf = number(buf, end, (unsigned int)dn->phandle, default_dec_spec);
			break;
		case 'P':
			p = fwnode_get_name(of_fwnode_handle(dn));
			// The root's name is one character (or none at all).
			if (p && strnlen(p, 2) < 2)
				p = "/";
			buf = string(buf, end, p, str_spec);
			break;
		case 'F':
			tbuf[0] = of_node_check_flag(dn, OF_DYNAMIC) ? 'D' : '-';
			tbuf[1] = of_node_check_flag(dn, OF_DETACHED) ? 'd' : '-';
			tbuf[2] = of_node_check_flag(dn, OF_POPULATED) ? 'P' : '-';
			tbuf[3] = of_node_check_flag(dn, OF_POPULATED_BUS) ? 'B' : '-';
			tbuf[4] = 0;
			buf = string_nocheck(buf, end, tbuf, str_spec);
			break;
		case 'c':
			if (!of_property_read_string(dn, "compatible", &p))
				buf = string(buf, end, p, str_spec);
			break;
		case 'C': {
			bool has_mult = false;
			of_property_for_each_string(dn, "compatible", prop, p) {
				if (has_mult)
					buf = string_nocheck(buf, end, ",", str_spec);
				buf = string_nocheck(buf, end, "\"", str_spec);
				buf = string(buf, end, p, str_spec);
				buf = string_nocheck(buf, end, "\"", str_spec);
				has_mult = true;
			}
			break;
		}
		}
	}
	return widen_string(buf, (int)(buf - buf_start), end, spec);
}

// "P" the node's own name, "f" (and none) the full path.
char *fwnode_string(char *buf, char *end, struct fwnode_handle *fwnode, struct printf_spec spec, const char *fmt)
{
	struct printf_spec str_spec = spec;
	char *buf_start = buf;

	str_spec.field_width = -1;
	if (*fmt != 'w')
		return error_string(buf, end, "(%pf?)", spec);
	if (check_pointer(&buf, end, fwnode, spec))
		return buf;

	fmt++;
	if (*fmt == 'P')
		buf = string(buf, end, fwnode_get_name(fwnode), str_spec);
	else
		buf = fwnode_full_name_string(fwnode, buf, end);
	return widen_string(buf, (int)(buf - buf_start), end, spec);
}

/* Error pointers and strings. */

char *err_ptr(char *buf, char *end, void *ptr, struct printf_spec spec)
{
	int err = (int)PTR_ERR(ptr);
	const char *sym = errname(err);

	if (sym)
		return string_nocheck(buf, end, sym, spec);
	spec.flags |= FMT_SIGNED;
	spec.base = 10;
	return number(buf, end, (long long)err, spec);
}

/*
 * A user string is read through the user-access path one byte at a time
 * (a kernel access to user memory faults); otherwise it prints like %s.
 */
char *user_string(char *buf, char *end, const char __user *s, struct printf_spec spec)
{
	size_t lim = spec.precision < 0 ? (size_t)-1 : (size_t)spec.precision;
	size_t n = 0;
	char c;

	if (check_pointer(&buf, end, s, spec))
		return buf;
	for (; n < lim; n++) {
		if (copy_from_user(&c, s + n, 1)) {
			if (!n)
				return error_string(buf, end, "(efault)", spec);
			break;
		}
		if (!c)
			break;
		put(buf, end, c);
	}
	return widen_string(buf, n > INT_MAX ? INT_MAX : (int)n, end, spec);
}

} // namespace

extern "C" {

/*
 * The %p dispatcher, called by vsnprintf and bstr_printf with fmt just
 * after the "p". The first letter selects the extension; a letter not
 * listed prints the plain (hashed) pointer.
 */
char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'B':
		return symbol_string(buf, end, ptr, spec, fmt);
	case 'R':
	case 'r':
		return resource_string(buf, end, (struct resource *)ptr, spec, fmt);
	case 'h':
		return hex_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'b':
		if (fmt[1] == 'l')
			return bitmap_list_string(buf, end, (const unsigned long *)ptr, spec, fmt);
		return bitmap_string(buf, end, (const unsigned long *)ptr, spec, fmt);
	case 'M':
	case 'm':
		return mac_address_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'I':
	case 'i':
		return ip_addr_string(buf, end, ptr, spec, fmt);
	case 'E':
		return escaped_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'U':
		return uuid_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'V':
		return va_format_string(buf, end, (struct va_format *)ptr, spec);
	case 'K':
		return restricted_pointer(buf, end, ptr, spec);
	case 'N':
		return netdev_bits(buf, end, ptr, spec, fmt);
	case '4':
		return fourcc_string(buf, end, (const u32 *)ptr, spec, fmt);
	case 'a':
		return address_val(buf, end, ptr, spec, fmt);
	case 'd':
		return dentry_name(buf, end, (const struct dentry *)ptr, spec, fmt);
	case 't':
		return time_and_date(buf, end, ptr, spec, fmt);
	case 'C':
		return clock_string(buf, end, (struct clk *)ptr, spec, fmt);
	case 'D':
		return file_dentry_name(buf, end, (const struct file *)ptr, spec, fmt);
	case 'g':
		return bdev_name(buf, end, (struct block_device *)ptr, spec, fmt);
	case 'G':
		return flags_string(buf, end, ptr, spec, fmt);
	case 'O':
		return device_node_string(buf, end, (struct device_node *)ptr, spec, fmt + 1);
	case 'f':
		return fwnode_string(buf, end, (struct fwnode_handle *)ptr, spec, fmt + 1);
	case 'A':
		WARN_ONCE(1, "Please remove %%pA from non-Rust code\n");
		return error_string(buf, end, "(%pA?)", spec);
	case 'x':
		return pointer_string(buf, end, ptr, spec);
	case 'e':
		// Only an encoded error number has a name.
		if (!IS_ERR(ptr))
			return default_pointer(buf, end, ptr, spec);
		return err_ptr(buf, end, ptr, spec);
	case 'u':
	case 'k':
		if (fmt[1] != 's')
			return error_string(buf, end, "(einval)", spec);
		if (*fmt == 'k')
			return string(buf, end, (const char *)ptr, spec);
		return user_string(buf, end, (const char __user *)ptr, spec);
	default:
		return default_pointer(buf, end, ptr, spec);
	}
}

// The hash that %p prints for ptr, for others who want the same; -EBUSY
// until the key is ready.
int ptr_to_hashval(const void *ptr, unsigned long *hashval_out)
{
	return __ptr_to_hashval(ptr, hashval_out);
}

/*
 * Fills the key, or arms the retry, at start-up.
 */
int vsprintf_init_hashval(void)
{
	fill_ptr_key_workfn(nullptr);
	return 0;
}
subsys_initcall(vsprintf_init_hashval);

/*
 * "no_hash_pointers": plain %p shows raw addresses from now on, with a
 * notice that cannot be missed. Also called by the object allocator's
 * debugging switch.
 * TODO: registered as an early boot option once the option table exists.
 */
int no_hash_pointers_enable(char *str)
{
	(void)str;
	if (no_hash_pointers)
		return 0;

	no_hash_pointers = true;

	pr_warn("**********************************************************\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** This system shows unhashed kernel memory addresses   **\n");
	pr_warn("** via the console, logs, and other interfaces. This    **\n");
	pr_warn("** might reduce the security of your system.            **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** If you see this message and you are not debugging    **\n");
	pr_warn("** the kernel, report this immediately to your system   **\n");
	pr_warn("** administrator!                                       **\n");
	pr_warn("**                                                      **\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**********************************************************\n");
	return 0;
}

// "debug_boot_weak_hash": a fast, weak hash for early-boot debugging.
// TODO: registered as an early boot option once the option table exists.
int debug_boot_weak_hash_enable(char *str)
{
	(void)str;
	debug_boot_weak_hash = 1;
	pr_info("debug_boot_weak_hash enabled\n");
	return 0;
}

} // extern "C"

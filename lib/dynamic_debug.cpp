/*
 * Dynamic debug: the tables of print sites of the image and of each module,
 * the query language that switches them, and the printing of enabled sites.
 */
#include <telvo/init.h>
#include <telvo/dynamic_debug.h>
#include <telvo/moduleparam.h>
#include <telvo/printk.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/string_helpers.h>
#include <telvo/ctype.h>
#include <telvo/kstrtox.h>
#include <telvo/parser.h>
#include <telvo/cmdline.h>
#include <telvo/of_fdt.h>
#include <telvo/kernel.h>
#include <telvo/list.h>
#include <telvo/mutex.h>
#include <telvo/slab.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/bug.h>
#include <telvo/sched.h>
#include <telvo/preempt.h>
#include <telvo/device.h>
#include <telvo/netdevice.h>
#include <telvo/seq_file.h>
#include <telvo/fs.h>
#include <telvo/ib_verbs.h>
#include <stdarg.h>

// One table per module that has sites.
struct ddebug_table {
	struct list_head link;
	struct list_head maps;
	const char *mod_name;
	unsigned int num_ddebugs;
	struct _ddebug *ddebugs;
};

struct ddebug_query {
	const char *filename;
	const char *module;
	const char *function;
	const char *format;
	const char *class_string;
	unsigned int first_lineno, last_lineno;
};

// A site's new flags are (old & mask) | flags.
struct flag_settings {
	unsigned int flags;
	unsigned int mask;
};

// Where a reader of the control file stands.
struct ddebug_iter {
	struct ddebug_table *table;
	int idx;
};

extern "C" {
LIST_HEAD(ddebug_tables);
DEFINE_MUTEX(ddebug_lock);
int ddebug_init_success;
}

namespace {
// Parameter "dynamic_debug.verbose": 1 module add and remove, 2 summaries
// of control-file processing, 3 query parsing, 4 every site change.
// TODO: the parameter itself, with the parameter layer.
int verbose;

constexpr int MAXWORDS = 9;
constexpr int USER_BUF_PAGE = 4096;
constexpr int PREFIX_SIZE = 64;
constexpr int QUERY_SIZE = 128;
constexpr int PARAM_BUF_SIZE = 4096;

#define vnpr_info(lvl, fmt, ...)                      \
	do {                                          \
		if (verbose >= (lvl))                 \
			pr_info(fmt, ##__VA_ARGS__);  \
	} while (0)
#define vpr_info(fmt, ...) vnpr_info(1, fmt, ##__VA_ARGS__)
#define v2pr_info(fmt, ...) vnpr_info(2, fmt, ##__VA_ARGS__)
#define v3pr_info(fmt, ...) vnpr_info(3, fmt, ##__VA_ARGS__)
#define v4pr_info(fmt, ...) vnpr_info(4, fmt, ##__VA_ARGS__)

// Searched from the end, so '_' (no flag) is found first.
constexpr struct {
	unsigned int flag;
	char opt_char;
} opt_array[] = {
	{ _DPRINTK_FLAGS_PRINT, 'p' },
	{ _DPRINTK_FLAGS_INCL_MODNAME, 'm' },
	{ _DPRINTK_FLAGS_INCL_FUNCNAME, 'f' },
	{ _DPRINTK_FLAGS_INCL_LINENO, 'l' },
	{ _DPRINTK_FLAGS_INCL_TID, 't' },
	{ _DPRINTK_FLAGS_NONE, '_' },
};

struct flagsbuf {
	char buf[ARRAY_SIZE(opt_array) + 1];
};

const char *ddebug_describe_flags(unsigned int flags, struct flagsbuf *fb)
{
	char *p = fb->buf;

	for (size_t i = 0; i < ARRAY_SIZE(opt_array); ++i)
		if (flags & opt_array[i].flag)
			*p++ = opt_array[i].opt_char;
	if (p == fb->buf)
		*p++ = '_';
	*p = '\0';
	return fb->buf;
}

/*
 * Recorded paths without the build's source-tree prefix: the recorded path
 * of this file minus its path within the tree.
 */
const char *trim_prefix(const char *path)
{
	static const char self[] = "lib/dynamic_debug.cpp";
	size_t file_len = strlen(__FILE__), self_len = sizeof(self) - 1;
	size_t skip = file_len >= self_len ? file_len - self_len : 0;

	if (strncmp(path, __FILE__, skip))
		skip = 0;
	return path + skip;
}

void vpr_info_dq(const struct ddebug_query *query, const char *msg)
{
	// The format without its trailing newlines.
	int fmtlen = 0;

	if (query->format) {
		fmtlen = (int)strlen(query->format);
		while (fmtlen && query->format[fmtlen - 1] == '\n')
			fmtlen--;
	}
	v3pr_info("%s: func=\"%s\" file=\"%s\" module=\"%s\" format=\"%.*s\" lineno=%u-%u class=%s\n", msg,
		  query->function ? query->function : "", query->filename ? query->filename : "",
		  query->module ? query->module : "", fmtlen, query->format ? query->format : "",
		  query->first_lineno, query->last_lineno, query->class_string);
}

// The file name after the last '/'.
const char *kbasename(const char *path)
{
	const char *tail = strrchr(path, '/');
	return tail ? tail + 1 : path;
}

const struct ddebug_class_map *ddebug_find_valid_class(const struct ddebug_table *dt, const char *class_string,
						       int *class_id)
{
	const struct ddebug_class_map *map;

	list_for_each_entry(map, &dt->maps, link) {
		int idx = match_string(map->class_names, (size_t)map->length, class_string);
		if (idx >= 0) {
			*class_id = idx + map->base;
			return map;
		}
	}
	*class_id = -ENOENT;
	return nullptr;
}

bool site_matches(const struct _ddebug *dp, const struct ddebug_query *query, int valid_class)
{
	if (dp->class_id != (unsigned int)valid_class)
		return false;
	if (query->filename && !match_wildcard(query->filename, dp->filename) &&
	    !match_wildcard(query->filename, kbasename(dp->filename)) &&
	    !match_wildcard(query->filename, trim_prefix(dp->filename)))
		return false;
	if (query->function && !match_wildcard(query->function, dp->function))
		return false;
	if (query->format) {
		if (*query->format == '^') {
			// Anchored: the first occurrence starts the format.
			if (strstr(dp->format, query->format + 1) != dp->format)
				return false;
		} else if (!strstr(dp->format, query->format)) {
			return false;
		}
	}
	if (query->first_lineno && dp->lineno < query->first_lineno)
		return false;
	if (query->last_lineno && dp->lineno > query->last_lineno)
		return false;
	return true;
}

// Applies the flags to every matching site: the number of matches.
int ddebug_change(const struct ddebug_query *query, const struct flag_settings *modifiers)
{
	struct ddebug_table *dt;
	unsigned int nfound = 0;
	struct flagsbuf fbuf, nbuf;

	{
		Guard<mutex> guard(&ddebug_lock);

		list_for_each_entry(dt, &ddebug_tables, link) {
			int valid_class;

			if (query->module && !match_wildcard(query->module, dt->mod_name))
				continue;
			if (query->class_string) {
				if (!ddebug_find_valid_class(dt, query->class_string, &valid_class))
					continue;
			} else {
				// Queries without a class never touch sites of a class.
				valid_class = _DPRINTK_CLASS_DFLT;
			}

			for (unsigned int i = 0; i < dt->num_ddebugs; i++) {
				struct _ddebug *dp = &dt->ddebugs[i];

				if (!site_matches(dp, query, valid_class))
					continue;
				nfound++;
				unsigned int newflags = (dp->flags & modifiers->mask) | modifiers->flags;
				if (newflags == dp->flags)
					continue;
				v4pr_info("changed %s:%d [%s]%s %s => %s\n", trim_prefix(dp->filename), dp->lineno,
					  dt->mod_name, dp->function, ddebug_describe_flags(dp->flags, &fbuf),
					  ddebug_describe_flags(newflags, &nbuf));
				dp->flags = newflags & 0xff;
			}
		}
	}
	if (!nfound && verbose)
		pr_info("no matches for query\n");
	return (int)nfound;
}

/*
 * Splits a query into at most MAXWORDS words in place: white space
 * separates them; a word starting with a quote runs to the next quote of
 * that kind; a '#' starting a word ends the query.
 */
int ddebug_tokenize(char *buf, char *words[], int maxwords)
{
	int nwords = 0;

	while (*buf) {
		char *end;

		buf = skip_spaces(buf);
		if (!*buf)
			break;
		if (*buf == '#')
			break;

		if (*buf == '"' || *buf == '\'') {
			int quote = *buf++;
			for (end = buf; *end && *end != quote; end++)
				;
			if (!*end) {
				pr_err("unclosed quote: %s\n", buf);
				return -EINVAL;
			}
		} else {
			for (end = buf; *end && !isspace(*end); end++)
				;
			if (end == buf) {
				pr_err("parse err after word:%d=%s\n", nwords, nwords ? words[nwords - 1] : "<none>");
				return -EINVAL;
			}
		}

		if (nwords == maxwords) {
			pr_err("too many words, legal max <=%d\n", maxwords);
			return -EINVAL;
		}
		if (*end)
			*end++ = '\0';
		words[nwords++] = buf;
		buf = end;
	}

	if (verbose >= 3) {
		pr_info("split into words:");
		for (int i = 0; i < nwords; i++)
			pr_cont(" \"%s\"", words[i]);
		pr_cont("\n");
	}
	return nwords;
}

int parse_lineno(const char *str, unsigned int *val)
{
	if (*str == '\0') {
		*val = 0;
		return 0;
	}
	if (kstrtouint(str, 10, val) < 0) {
		pr_err("bad line-number: %s\n", str);
		return -EINVAL;
	}
	return 0;
}

int parse_linerange(struct ddebug_query *query, char *first)
{
	char *last = strchr(first, '-');

	if (query->first_lineno || query->last_lineno) {
		pr_err("match-spec: line used 2x\n");
		return -EINVAL;
	}
	if (last)
		*last++ = '\0';
	if (parse_lineno(first, &query->first_lineno) < 0)
		return -EINVAL;
	if (last) {
		if (parse_lineno(last, &query->last_lineno) < 0)
			return -EINVAL;
		// N- runs to the end.
		if (query->last_lineno == 0)
			query->last_lineno = UINT_MAX;
		if (query->last_lineno < query->first_lineno) {
			pr_err("last-line:%d < 1st-line:%d\n", query->last_lineno, query->first_lineno);
			return -EINVAL;
		}
	} else {
		query->last_lineno = query->first_lineno;
	}
	v3pr_info("parsed line %d-%d\n", query->first_lineno, query->last_lineno);
	return 0;
}

int check_set(const char **dest, char *src, const char *name)
{
	int rc = 0;

	if (*dest) {
		rc = -EINVAL;
		pr_err("match-spec:%s val:%s overridden by %s\n", name, *dest, src);
	}
	*dest = src;
	return rc;
}

// The words before the flags: keyword and value pairs.
int ddebug_parse_query(char *words[], int nwords, struct ddebug_query *query, const char *modname)
{
	int rc = 0;

	if (nwords % 2 != 0) {
		pr_err("expecting pairs of match-spec <value>\n");
		return -EINVAL;
	}

	for (int i = 0; i < nwords; i += 2) {
		char *keyword = words[i];
		char *arg = words[i + 1];

		if (!strcmp(keyword, "func")) {
			rc = check_set(&query->function, arg, "func");
		} else if (!strcmp(keyword, "file")) {
			if (check_set(&query->filename, arg, "file"))
				return -EINVAL;
			// file:function or file:line-range.
			char *fline = strchr(arg, ':');
			if (!fline)
				continue;
			*fline++ = '\0';
			if (isalpha(*fline) || *fline == '*' || *fline == '?') {
				if (check_set(&query->function, fline, "func"))
					return -EINVAL;
			} else if (parse_linerange(query, fline)) {
				return -EINVAL;
			}
		} else if (!strcmp(keyword, "module")) {
			rc = check_set(&query->module, arg, "module");
		} else if (!strcmp(keyword, "format")) {
			string_unescape(arg, arg, strlen(arg) + 1, UNESC_WHITESPACE | UNESC_OCTAL | UNESC_SPECIAL);
			rc = check_set(&query->format, arg, "format");
		} else if (!strcmp(keyword, "line")) {
			if (parse_linerange(query, arg))
				return -EINVAL;
		} else if (!strcmp(keyword, "class")) {
			rc = check_set(&query->class_string, arg, "class");
		} else {
			pr_err("unknown keyword \"%s\"\n", keyword);
			return -EINVAL;
		}
		if (rc)
			return rc;
	}
	if (!query->module && modname)
		query->module = modname;

	vpr_info_dq(query, "parsed");
	return 0;
}

// The flag word: an operation (+, - or =) and flag letters.
int ddebug_parse_flags(const char *str, struct flag_settings *modifiers)
{
	int op;

	switch (*str) {
	case '+':
	case '-':
	case '=':
		op = *str++;
		break;
	default:
		pr_err("bad flag-op %c, at start of %s\n", *str, str);
		return -EINVAL;
	}
	v3pr_info("op='%c'\n", op);

	for (; *str; ++str) {
		int i;
		for (i = (int)ARRAY_SIZE(opt_array) - 1; i >= 0; i--) {
			if (*str == opt_array[i].opt_char) {
				modifiers->flags |= opt_array[i].flag;
				break;
			}
		}
		if (i < 0) {
			pr_err("unknown flag '%c'\n", *str);
			return -EINVAL;
		}
	}
	v3pr_info("flags=0x%x\n", modifiers->flags);

	switch (op) {
	case '=':
		modifiers->mask = 0;
		break;
	case '+':
		modifiers->mask = ~0U;
		break;
	case '-':
		modifiers->mask = ~modifiers->flags;
		modifiers->flags = 0;
		break;
	}
	v3pr_info("*flagsp=0x%x *maskp=0x%x\n", modifiers->flags, modifiers->mask);
	return 0;
}

int ddebug_exec_query(char *query_string, const char *modname)
{
	struct flag_settings modifiers = {};
	struct ddebug_query query = {};
	char *words[MAXWORDS];

	int nwords = ddebug_tokenize(query_string, words, MAXWORDS);
	if (nwords <= 0) {
		pr_err("tokenize failed\n");
		return -EINVAL;
	}
	// The flags first: what precedes them must then come in pairs.
	if (ddebug_parse_flags(words[nwords - 1], &modifiers)) {
		pr_err("flags parse failed\n");
		return -EINVAL;
	}
	if (ddebug_parse_query(words, nwords - 1, &query, modname)) {
		pr_err("query parse failed\n");
		return -EINVAL;
	}
	int nfound = ddebug_change(&query, &modifiers);
	vpr_info_dq(&query, nfound ? "applied" : "no-match");
	return nfound;
}

unsigned long classmap_bitmask(unsigned long width)
{
	return width >= BITS_PER_LONG ? ~0UL : (1UL << width) - 1;
}

bool test_bit_in(int nr, unsigned long word)
{
	return (word >> nr) & 1;
}

// Turns the classes whose bits differ on or off: the sites matched.
int ddebug_apply_class_bitmap(const struct ddebug_class_param *dcp, const unsigned long *new_bits,
			      const unsigned long *old_bits)
{
	const struct ddebug_class_map *map = dcp->map;
	char query[QUERY_SIZE];
	int matches = 0;

	v2pr_info("apply: 0x%lx to: 0x%lx\n", *new_bits, *old_bits);
	for (int bi = 0; bi < map->length; bi++) {
		if (test_bit_in(bi, *new_bits) == test_bit_in(bi, *old_bits))
			continue;
		snprintf(query, QUERY_SIZE, "class %s %c%s", map->class_names[bi],
			 test_bit_in(bi, *new_bits) ? '+' : '-', dcp->flags);
		int ct = ddebug_exec_queries(query, nullptr);
		matches += ct;
		v2pr_info("bit_%d: %d matches on class: %s -> 0x%lx\n", bi, ct, map->class_names[bi], *new_bits);
	}
	return matches;
}

// The state of a class parameter as a word: the bits, or the level.
unsigned long class_param_word(const struct ddebug_class_param *dcp)
{
	switch (dcp->map->map_type) {
	case DD_CLASS_TYPE_LEVEL_NAMES:
	case DD_CLASS_TYPE_LEVEL_NUM:
		return *dcp->lvl;
	default:
		return *dcp->bits;
	}
}

// [+-]name,[+-]name...: each name wanted (the default) or not.
int param_set_dyndbg_classnames(const char *instr, const struct kernel_param *kp)
{
	const struct ddebug_class_param *dcp = (const struct ddebug_class_param *)kp->arg;
	const struct ddebug_class_map *map = dcp->map;
	int totct = 0;

	char *tmp = kstrdup(instr, GFP_KERNEL);
	if (!tmp)
		return -ENOMEM;
	char *cl_str = tmp;
	char *p = strchr(cl_str, '\n');
	if (p)
		*p = '\0';

	unsigned long curr_bits = class_param_word(dcp), old_bits;
	vpr_info("\"%s\" > %s:0x%lx\n", cl_str, kp->name, curr_bits);

	for (; cl_str; cl_str = p) {
		bool wanted;

		p = strchr(cl_str, ',');
		if (p)
			*p++ = '\0';
		if (*cl_str == '-') {
			wanted = false;
			cl_str++;
		} else {
			wanted = true;
			if (*cl_str == '+')
				cl_str++;
		}
		int cls_id = match_string(map->class_names, (size_t)map->length, cl_str);
		if (cls_id < 0) {
			pr_err("%s unknown to %s\n", cl_str, kp->name);
			continue;
		}

		switch (map->map_type) {
		case DD_CLASS_TYPE_DISJOINT_NAMES:
			if (test_bit_in(cls_id, curr_bits) == wanted) {
				v3pr_info("no change on %s\n", cl_str);
				continue;
			}
			curr_bits ^= 1UL << cls_id;
			totct += ddebug_apply_class_bitmap(dcp, &curr_bits, dcp->bits);
			*dcp->bits = curr_bits;
			v2pr_info("%s: changed bit %d:%s\n", kp->name, cls_id, map->class_names[cls_id]);
			break;
		case DD_CLASS_TYPE_LEVEL_NAMES:
			// The class itself is on when wanted, off (with those above) when not.
			old_bits = classmap_bitmask(*dcp->lvl);
			curr_bits = classmap_bitmask((unsigned long)cls_id + (wanted ? 1 : 0));
			totct += ddebug_apply_class_bitmap(dcp, &curr_bits, &old_bits);
			*dcp->lvl = (unsigned int)cls_id + (wanted ? 1 : 0);
			v2pr_info("%s: changed bit-%d: \"%s\" %lx->%lx\n", kp->name, cls_id, map->class_names[cls_id],
				  old_bits, curr_bits);
			break;
		default:
			pr_err("illegal map-type value %d\n", map->map_type);
		}
	}
	kfree(tmp);
	vpr_info("total matches: %d\n", totct);
	return 0;
}

int __ddebug_add_module(struct _ddebug_info *di, const char *modname);

void ddebug_attach_module_classes(struct ddebug_table *dt, struct ddebug_class_map *classmaps, unsigned int num)
{
	struct ddebug_class_map *cm = classmaps;
	int ct = 0;

	for (unsigned int i = 0; i < num; i++, cm++) {
		// A map is attached once, to the first table of its module.
		if (strcmp(cm->mod_name, dt->mod_name) || cm->link.next)
			continue;
		v2pr_info("class[%u]: module:%s base:%d len:%d ty:%d\n", i, cm->mod_name, cm->base, cm->length,
			  cm->map_type);
		for (int j = 0; j < cm->length; j++)
			v3pr_info(" %d: %d %s\n", j + cm->base, j, cm->class_names[j]);
		list_add(&cm->link, &dt->maps);
		ct++;
	}
	if (ct)
		vpr_info("module:%s attached %d classes\n", dt->mod_name, ct);
}

int __ddebug_add_module(struct _ddebug_info *di, const char *modname)
{
	v3pr_info("add-module: %s.%d sites\n", modname, di->num_descs);
	if (!di->num_descs) {
		v3pr_info(" skip %s\n", modname);
		return 0;
	}

	struct ddebug_table *dt = (struct ddebug_table *)kzalloc(sizeof(*dt), GFP_KERNEL);
	if (!dt) {
		pr_err("error adding module: %s\n", modname);
		return -ENOMEM;
	}
	// The image's names are read-only data; a module's is its own name,
	// which removal compares by identity.
	dt->mod_name = modname;
	dt->ddebugs = di->descs;
	dt->num_ddebugs = di->num_descs;
	INIT_LIST_HEAD(&dt->link);
	INIT_LIST_HEAD(&dt->maps);

	if (di->classes && di->num_classes)
		ddebug_attach_module_classes(dt, di->classes, di->num_classes);

	{
		Guard<mutex> guard(&ddebug_lock);
		list_add_tail(&dt->link, &ddebug_tables);
	}
	vpr_info("%3u debug prints in module %s\n", di->num_descs, modname);
	return 0;
}

void ddebug_table_free(struct ddebug_table *dt)
{
	list_del_init(&dt->link);
	kfree(dt);
}

void ddebug_remove_all_tables(void)
{
	Guard<mutex> guard(&ddebug_lock);

	while (!list_empty(&ddebug_tables))
		ddebug_table_free(list_first_entry(&ddebug_tables, struct ddebug_table, link));
}

// "dyndbg" or "<module>.dyndbg": the value (or +p) as queries for that module.
int ddebug_dyndbg_param_cb(char *param, char *val, const char *modname, int on_err)
{
	char *sep = strchr(param, '.');

	if (sep) {
		*sep = '\0';
		modname = param;
		param = sep + 1;
	}
	if (strcmp(param, "dyndbg"))
		return on_err;

	char plus_p[] = "+p";
	ddebug_exec_queries(val ? val : plus_p, modname);
	// Query failures never fail the option.
	return 0;
}

int ddebug_dyndbg_boot_param_cb(char *param, char *val, const char *unused, void *arg)
{
	(void)unused;
	(void)arg;
	vpr_info("%s=\"%s\"\n", param, val);
	return ddebug_dyndbg_param_cb(param, val, nullptr, 0);
}

// The room left in the prefix buffer after pos bytes.
int remaining(int pos)
{
	return pos < PREFIX_SIZE ? PREFIX_SIZE - pos : 0;
}

char *at(char *buf, int pos)
{
	return buf + (pos < PREFIX_SIZE ? pos : PREFIX_SIZE);
}

bool in_interrupt_context(void)
{
	return preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK);
}

char *__dynamic_emit_prefix(const struct _ddebug *desc, char *buf)
{
	int pos = 0;

	if (desc->flags & _DPRINTK_FLAGS_INCL_TID) {
		if (in_interrupt_context())
			pos += snprintf(at(buf, pos), (size_t)remaining(pos), "<intr> ");
		else
			// TODO: the id in the task's own PID namespace, once there are
			// namespaces; until then the global one.
			pos += snprintf(at(buf, pos), (size_t)remaining(pos), "[%d] ", task_pid_nr(current));
	}
	int pos_after_tid = pos;
	if (desc->flags & _DPRINTK_FLAGS_INCL_MODNAME)
		pos += snprintf(at(buf, pos), (size_t)remaining(pos), "%s:", desc->modname);
	if (desc->flags & _DPRINTK_FLAGS_INCL_FUNCNAME)
		pos += snprintf(at(buf, pos), (size_t)remaining(pos), "%s:", desc->function);
	if (desc->flags & _DPRINTK_FLAGS_INCL_LINENO)
		pos += snprintf(at(buf, pos), (size_t)remaining(pos), "%d:", desc->lineno);
	if (pos - pos_after_tid)
		pos += snprintf(at(buf, pos), (size_t)remaining(pos), " ");
	if (pos >= PREFIX_SIZE)
		buf[PREFIX_SIZE - 1] = '\0';
	return buf;
}

inline char *dynamic_emit_prefix(const struct _ddebug *desc, char *buf)
{
	if (unlikely(desc->flags & _DPRINTK_FLAGS_INCL_ANY))
		return __dynamic_emit_prefix(desc, buf);
	return buf;
}

const char *netdev_name(const struct net_device *dev)
{
	if (!dev->name[0] || strchr(dev->name, '%'))
		return "(unnamed net_device)";
	return dev->name;
}

const char *netdev_reg_state(const struct net_device *dev)
{
	switch (dev->reg_state) {
	case NETREG_UNINITIALIZED:
		return " (uninitialized)";
	case NETREG_REGISTERED:
		return "";
	case NETREG_UNREGISTERING:
		return " (unregistering)";
	case NETREG_UNREGISTERED:
		return " (unregistered)";
	case NETREG_RELEASED:
		return " (released)";
	case NETREG_DUMMY:
		return " (dummy)";
	}
	WARN_ONCE(1, "%s: unknown reg_state %d\n", dev->name, dev->reg_state);
	return " (unknown)";
}
} // namespace

extern "C" int ddebug_exec_queries(char *query, const char *modname)
{
	char *split;
	int i, errs = 0, exitcode = 0, nfound = 0;

	for (i = 0; query; query = split) {
		split = strpbrk(query, ";\n");
		if (split)
			*split++ = '\0';

		query = skip_spaces(query);
		if (!*query || *query == '#')
			continue;

		vpr_info("query %d: \"%s\" mod:%s\n", i, query, modname ? modname : "*");

		int rc = ddebug_exec_query(query, modname);
		if (rc < 0) {
			errs++;
			exitcode = rc;
		} else {
			nfound += rc;
		}
		i++;
	}
	if (i)
		v2pr_info("processed %d queries, with %d matches, %d errs\n", i, nfound, errs);

	if (exitcode)
		return exitcode;
	return nfound;
}

/*
 * The control file: a sequential file listing a header and every site
 * (tables in list order, each from its last site to its first), and the
 * writer that runs queries.
 * TODO: the "dynamic_debug/control" files of debugfs and /proc come with
 * the pseudo filesystems; ddebug_proc_fops is what they will open.
 */
namespace {
struct _ddebug *ddebug_iter_first(struct ddebug_iter *iter)
{
	if (list_empty(&ddebug_tables)) {
		iter->table = nullptr;
		return nullptr;
	}
	iter->table = list_entry(ddebug_tables.next, struct ddebug_table, link);
	iter->idx = (int)iter->table->num_ddebugs;
	return &iter->table->ddebugs[--iter->idx];
}

struct _ddebug *ddebug_iter_next(struct ddebug_iter *iter)
{
	if (!iter->table)
		return nullptr;
	if (--iter->idx < 0) {
		if (list_is_last(&iter->table->link, &ddebug_tables)) {
			iter->table = nullptr;
			return nullptr;
		}
		iter->table = list_entry(iter->table->link.next, struct ddebug_table, link);
		iter->idx = (int)iter->table->num_ddebugs - 1;
	}
	return &iter->table->ddebugs[iter->idx];
}

const char *ddebug_class_name(struct ddebug_iter *iter, struct _ddebug *dp)
{
	struct ddebug_class_map *map;

	list_for_each_entry(map, &iter->table->maps, link)
		if ((int)dp->class_id >= map->base && (int)dp->class_id < map->base + map->length)
			return map->class_names[(int)dp->class_id - map->base];
	return nullptr;
}

// Holds ddebug_lock until stop.
void *ddebug_proc_start(struct seq_file *m, loff_t *pos) __no_thread_safety_analysis
{
	struct ddebug_iter *iter = (struct ddebug_iter *)m->private_data;
	struct _ddebug *dp;
	loff_t n = *pos;

	mutex_lock(&ddebug_lock);
	if (!n)
		return SEQ_START_TOKEN;
	if (n < 0)
		return nullptr;
	dp = ddebug_iter_first(iter);
	while (dp && --n > 0)
		dp = ddebug_iter_next(iter);
	return dp;
}

void *ddebug_proc_next(struct seq_file *m, void *p, loff_t *pos)
{
	struct ddebug_iter *iter = (struct ddebug_iter *)m->private_data;
	struct _ddebug *dp = p == SEQ_START_TOKEN ? ddebug_iter_first(iter) : ddebug_iter_next(iter);

	++*pos;
	return dp;
}

int ddebug_proc_show(struct seq_file *m, void *p)
{
	struct ddebug_iter *iter = (struct ddebug_iter *)m->private_data;
	struct _ddebug *dp = (struct _ddebug *)p;
	struct flagsbuf flags;

	if (p == SEQ_START_TOKEN) {
		seq_puts(m, "# filename:lineno [module]function flags format\n");
		return 0;
	}
	seq_printf(m, "%s:%u [%s]%s =%s \"", trim_prefix(dp->filename), (unsigned int)dp->lineno,
		   iter->table->mod_name, dp->function, ddebug_describe_flags(dp->flags, &flags));
	seq_escape_str(m, dp->format, ESC_WHITESPACE, "\t\r\n\"");
	seq_puts(m, "\"");
	if (dp->class_id != _DPRINTK_CLASS_DFLT) {
		const char *cls = ddebug_class_name(iter, dp);
		if (cls)
			seq_printf(m, " class:%s", cls);
		else
			seq_printf(m, " class unknown, _id:%d", (int)dp->class_id);
	}
	seq_puts(m, "\n");
	return 0;
}

void ddebug_proc_stop(struct seq_file *m, void *p) __no_thread_safety_analysis
{
	mutex_unlock(&ddebug_lock);
}
} // namespace

extern "C" {
constinit const struct seq_operations ddebug_proc_seqops = {
	.start = ddebug_proc_start,
	.stop = ddebug_proc_stop,
	.next = ddebug_proc_next,
	.show = ddebug_proc_show,
};

int ddebug_proc_open(struct inode *inode, struct file *file)
{
	return seq_open_private(file, &ddebug_proc_seqops, sizeof(struct ddebug_iter));
}
}

extern "C" ssize_t ddebug_proc_write(struct file *file, const char __user *ubuf, size_t len, loff_t *offp)
{
	(void)file;
	if (len == 0)
		return 0;
	if (len > USER_BUF_PAGE - 1) {
		pr_warn("expected <%d bytes into control\n", USER_BUF_PAGE);
		return -E2BIG;
	}
	char *tmpbuf = (char *)memdup_user_nul(ubuf, len);
	if (IS_ERR(tmpbuf))
		return PTR_ERR(tmpbuf);
	v2pr_info("read %zu bytes from userspace\n", len);
	int ret = ddebug_exec_queries(tmpbuf, nullptr);
	kfree(tmpbuf);
	if (ret < 0)
		return ret;

	*offp += (loff_t)len;
	return (ssize_t)len;
}

extern "C" constinit const struct file_operations ddebug_proc_fops = {
	.llseek = seq_lseek,
	.write = ddebug_proc_write,
	.read_iter = seq_read_iter,
	.open = ddebug_proc_open,
	.release = seq_release_private,
};

extern "C" int param_set_dyndbg_classes(const char *instr, const struct kernel_param *kp)
{
	const struct ddebug_class_param *dcp = (const struct ddebug_class_param *)kp->arg;
	const struct ddebug_class_map *map = dcp->map;
	unsigned long inrep, new_bits, old_bits;
	int totct = 0;

	switch (map->map_type) {
	case DD_CLASS_TYPE_DISJOINT_NAMES:
	case DD_CLASS_TYPE_LEVEL_NAMES:
		return param_set_dyndbg_classnames(instr, kp);
	case DD_CLASS_TYPE_DISJOINT_BITS:
	case DD_CLASS_TYPE_LEVEL_NUM:
		if (kstrtoul(instr, 0, &inrep)) {
			pr_err("expecting numeric input: %s > %s\n", instr, kp->name);
			return -EINVAL;
		}
		break;
	default:
		pr_err("%s: bad map type: %d\n", kp->name, map->map_type);
		return -EINVAL;
	}

	if (map->map_type == DD_CLASS_TYPE_DISJOINT_BITS) {
		unsigned long mask = classmap_bitmask((unsigned long)map->length);
		if (inrep & ~mask) {
			pr_warn("%s: input: 0x%lx exceeds mask: 0x%lx, masking\n", kp->name, inrep, mask);
			inrep &= mask;
		}
		v2pr_info("bits:%lx > %s\n", inrep, kp->name);
		totct += ddebug_apply_class_bitmap(dcp, &inrep, dcp->bits);
		*dcp->bits = inrep;
	} else {
		// The level: the classes below it are on.
		if (inrep > (unsigned long)map->length) {
			pr_warn("%s: level:%ld exceeds max:%d, clamping\n", kp->name, (long)inrep, map->length);
			inrep = (unsigned long)map->length;
		}
		old_bits = classmap_bitmask(*dcp->lvl);
		new_bits = classmap_bitmask(inrep);
		v2pr_info("lvl:%ld bits:0x%lx > %s\n", (long)inrep, new_bits, kp->name);
		totct += ddebug_apply_class_bitmap(dcp, &new_bits, &old_bits);
		*dcp->lvl = (unsigned int)inrep;
	}
	vpr_info("%s: total matches: %d\n", kp->name, totct);
	return 0;
}

extern "C" int param_get_dyndbg_classes(char *buffer, const struct kernel_param *kp)
{
	const struct ddebug_class_param *dcp = (const struct ddebug_class_param *)kp->arg;

	switch (dcp->map->map_type) {
	case DD_CLASS_TYPE_DISJOINT_NAMES:
	case DD_CLASS_TYPE_DISJOINT_BITS:
		return scnprintf(buffer, PARAM_BUF_SIZE, "0x%lx\n", *dcp->bits);
	case DD_CLASS_TYPE_LEVEL_NAMES:
	case DD_CLASS_TYPE_LEVEL_NUM:
		return scnprintf(buffer, PARAM_BUF_SIZE, "%d\n", *dcp->lvl);
	default:
		return -1;
	}
}

extern "C" {
const struct kernel_param_ops param_ops_dyndbg_classes = {
	.flags = 0,
	.set = param_set_dyndbg_classes,
	.get = param_get_dyndbg_classes,
	.free = nullptr,
};
}

extern "C" int ddebug_add_module(struct _ddebug_info *di, const char *modname)
{
	return __ddebug_add_module(di, modname);
}

extern "C" int ddebug_remove_module(const char *mod_name)
{
	struct ddebug_table *dt, *nextdt;
	int ret = -ENOENT;

	{
		Guard<mutex> guard(&ddebug_lock);
		list_for_each_entry_safe(dt, nextdt, &ddebug_tables, link) {
			if (dt->mod_name == mod_name) {
				ddebug_table_free(dt);
				ret = 0;
				break;
			}
		}
	}
	if (!ret)
		v2pr_info("removed module \"%s\"\n", mod_name);
	return ret;
}

extern "C" int ddebug_dyndbg_module_param_cb(char *param, char *val, const char *modname)
{
	vpr_info("module: %s %s=\"%s\"\n", modname, param, val);
	return ddebug_dyndbg_param_cb(param, val, modname, -ENOENT);
}

// Accepts anything: the queries run once the tables exist.
extern "C" int __init dyndbg_setup(char *str)
{
	(void)str;
	return 1;
}

extern "C" void __dynamic_pr_debug(struct _ddebug *descriptor, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;
	char buf[PREFIX_SIZE] = "";

	BUG_ON(!descriptor);
	BUG_ON(!fmt);

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	printk(KERN_DEBUG "%s%pV", dynamic_emit_prefix(descriptor, buf), &vaf);
	va_end(args);
}

extern "C" void __dynamic_dev_dbg(struct _ddebug *descriptor, const struct device *dev, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	BUG_ON(!descriptor);
	BUG_ON(!fmt);

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	if (!dev) {
		printk(KERN_DEBUG "(NULL device *): %pV", &vaf);
	} else {
		char buf[PREFIX_SIZE] = "";
		dev_printk_emit(LOGLEVEL_DEBUG, dev, "%s%s %s: %pV", dynamic_emit_prefix(descriptor, buf),
				dev_driver_string(dev), dev_name(dev), &vaf);
	}
	va_end(args);
}

extern "C" void __dynamic_netdev_dbg(struct _ddebug *descriptor, const struct net_device *dev, const char *fmt,
				     ...)
{
	struct va_format vaf;
	va_list args;

	BUG_ON(!descriptor);
	BUG_ON(!fmt);

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	if (dev && dev->dev.parent) {
		char buf[PREFIX_SIZE] = "";
		dev_printk_emit(LOGLEVEL_DEBUG, dev->dev.parent, "%s%s %s %s%s: %pV",
				dynamic_emit_prefix(descriptor, buf), dev_driver_string(dev->dev.parent),
				dev_name(dev->dev.parent), netdev_name(dev), netdev_reg_state(dev), &vaf);
	} else if (dev) {
		printk(KERN_DEBUG "%s%s: %pV", netdev_name(dev), netdev_reg_state(dev), &vaf);
	} else {
		printk(KERN_DEBUG "(NULL net_device): %pV", &vaf);
	}
	va_end(args);
}

extern "C" void __dynamic_ibdev_dbg(struct _ddebug *descriptor, const struct ib_device *ibdev, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	if (ibdev && ibdev->dev.parent) {
		char buf[PREFIX_SIZE] = "";
		dev_printk_emit(LOGLEVEL_DEBUG, ibdev->dev.parent, "%s%s %s %s: %pV",
				dynamic_emit_prefix(descriptor, buf), dev_driver_string(ibdev->dev.parent),
				dev_name(ibdev->dev.parent), dev_name(&ibdev->dev), &vaf);
	} else if (ibdev) {
		printk(KERN_DEBUG "%s: %pV", dev_name(&ibdev->dev), &vaf);
	} else {
		printk(KERN_DEBUG "(NULL ib_device): %pV", &vaf);
	}
	va_end(args);
}

/*
 * Registers the image's sites, cut into runs of one module each, then runs
 * the queries of the "dyndbg" boot options.
 */
extern "C" int __init dynamic_debug_init(void)
{
	struct _ddebug_info di = {};
	unsigned int i = 0, mod_sites = 0, mod_ct = 0;

	di.classes = __start___dyndbg_classes;
	di.num_classes = (unsigned int)(__stop___dyndbg_classes - __start___dyndbg_classes);

	if (__stop___dyndbg - __start___dyndbg == 0) {
		pr_warn("_ddebug table is empty in a CONFIG_DYNAMIC_DEBUG build\n");
		return 1;
	}

	struct _ddebug *iter_mod_start = __start___dyndbg;
	const char *modname = iter_mod_start->modname;
	for (struct _ddebug *iter = __start___dyndbg; iter < __stop___dyndbg; iter++, i++, mod_sites++) {
		if (strcmp(modname, iter->modname)) {
			mod_ct++;
			di.num_descs = mod_sites;
			di.descs = iter_mod_start;
			if (__ddebug_add_module(&di, modname))
				goto out_err;
			mod_sites = 0;
			modname = iter->modname;
			iter_mod_start = iter;
		}
	}
	mod_ct++;
	di.num_descs = mod_sites;
	di.descs = iter_mod_start;
	if (__ddebug_add_module(&di, modname))
		goto out_err;

	ddebug_init_success = 1;
	vpr_info("%d prdebugs in %d modules, %d KiB in ddebug tables, %d kiB in __dyndbg section\n", (int)i,
		 (int)mod_ct, (int)((mod_ct * sizeof(struct ddebug_table)) >> 10),
		 (int)((i * sizeof(struct _ddebug)) >> 10));
	if (di.num_classes)
		v2pr_info("  %d builtin ddebug class-maps\n", (int)di.num_classes);

	{
		/*
		 * The "dyndbg" options, now that the tables exist.
		 * TODO: parse_args of the parameter layer over the saved command
		 * line; until then its word splitter runs over the boot line.
		 */
		char *cmdline = kstrdup(boot_command_line, GFP_KERNEL);
		if (cmdline) {
			char *args = skip_spaces(cmdline);
			while (*args) {
				char *param, *val;
				args = next_arg(args, &param, &val);
				ddebug_dyndbg_boot_param_cb(param, val, nullptr, nullptr);
				args = skip_spaces(args);
			}
			kfree(cmdline);
		}
	}
	return 0;

out_err:
	ddebug_remove_all_tables();
	return 0;
}
early_initcall(dynamic_debug_init);

/*
 * TODO: the "dynamic_debug/control" files of debugfs and /proc come with
 * the pseudo filesystems.
 */
extern "C" int __init dynamic_debug_init_control(void)
{
	if (!ddebug_init_success)
		return -ENODEV;
	return 0;
}

__setup("dyndbg=", dyndbg_setup);

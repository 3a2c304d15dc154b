/*
 * User namespaces: creation and release, the id maps and their two lookup
 * directions, the map and setgroups files, and entering a namespace.
 */
#include <telvo/user_namespace.h>
#include <telvo/nsproxy.h>
#include <telvo/ns_common.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/security.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/task.h>
#include <telvo/resource.h>
#include <telvo/mm.h>
#include <telvo/fs.h>
#include <telvo/fs_struct.h>
#include <telvo/mount.h>
#include <telvo/seq_file.h>
#include <telvo/slab.h>
#include <telvo/sort.h>
#include <telvo/mutex.h>
#include <telvo/guard.h>
#include <telvo/uaccess.h>
#include <telvo/string.h>
#include <telvo/ctype.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/init.h>
#include <telvo/panic.h>

extern "C" {
constinit int overflowuid = 65534;
constinit int overflowgid = 65534;
}

namespace {
struct kmem_cache *user_ns_cachep;
// Serialises map writes, the setgroups flag and its copy into new namespaces.
DEFINE_MUTEX(userns_state_mutex);

constexpr u32 NO_ID = (u32)-1;
constexpr u32 OVERFLOW_PROJID = 65534;

struct uid_gid_extent *map_extents(struct uid_gid_map *map)
{
	return map->nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS ? map->extent : map->forward;
}

/*
 * Where the range [id, id + count) lies against an extent whose range
 * starts at start: 0 inside, -1 when it starts or ends below, 1 otherwise.
 */
int range_cmp(u32 id, u32 count, u32 start, u32 len)
{
	u32 id2 = id + count - 1;
	u32 last = start + len - 1;

	if (id >= start && id <= last && id2 >= start && id2 <= last)
		return 0;
	if (id < start || id2 < start)
		return -1;
	return 1;
}

// The extent of the sorted array holding the whole range, by its lower
// (up) or inner (down) side.
struct uid_gid_extent *map_search(struct uid_gid_extent *arr, u32 n, u32 id, u32 count, bool up)
{
	u32 left = 0, right = n;

	while (left < right) {
		u32 mid = left + (right - left) / 2;
		struct uid_gid_extent *e = &arr[mid];
		int c = range_cmp(id, count, up ? e->lower_first : e->first, e->count);
		if (c == 0)
			return e;
		if (c < 0)
			right = mid;
		else
			left = mid + 1;
	}
	return nullptr;
}

struct uid_gid_extent *map_find(struct uid_gid_map *map, u32 id, u32 count, bool up)
{
	u32 extents = READ_ONCE(map->nr_extents);

	// The extents were stored before the count.
	smp_rmb();
	if (extents > UID_GID_MAP_MAX_BASE_EXTENTS)
		return map_search(up ? map->reverse : map->forward, extents, id, count, up);
	for (u32 i = 0; i < extents; i++) {
		struct uid_gid_extent *e = &map->extent[i];
		if (range_cmp(id, count, up ? e->lower_first : e->first, e->count) == 0)
			return e;
	}
	return nullptr;
}

int cmp_first(const struct uid_gid_extent *a, const struct uid_gid_extent *b)
{
	return a->first < b->first ? -1 : a->first > b->first;
}

int cmp_lower_first(const struct uid_gid_extent *a, const struct uid_gid_extent *b)
{
	return a->lower_first < b->lower_first ? -1 : a->lower_first > b->lower_first;
}

// Whether the inner or the lower range of a meets that of any extent so far.
bool mappings_overlap(struct uid_gid_map *map, const struct uid_gid_extent *a)
{
	struct uid_gid_extent *arr = map_extents(map);
	u32 a_last = a->first + a->count - 1, a_lower_last = a->lower_first + a->count - 1;

	for (u32 i = 0; i < map->nr_extents; i++) {
		const struct uid_gid_extent *b = &arr[i];
		u32 b_last = b->first + b->count - 1, b_lower_last = b->lower_first + b->count - 1;
		if (a->first <= b_last && b->first <= a_last)
			return true;
		if (a->lower_first <= b_lower_last && b->lower_first <= a_lower_last)
			return true;
	}
	return false;
}

int insert_extent(struct uid_gid_map *map, const struct uid_gid_extent *e)
{
	if (map->nr_extents == UID_GID_MAP_MAX_BASE_EXTENTS) {
		// The whole array at once when the sixth arrives.
		auto *forward = (struct uid_gid_extent *)kmalloc_array(UID_GID_MAP_MAX_EXTENTS,
									 sizeof(struct uid_gid_extent), GFP_KERNEL);
		if (!forward)
			return -ENOMEM;
		memcpy(forward, map->extent, map->nr_extents * sizeof(*forward));
		map->forward = forward;
		map->reverse = nullptr;
	}
	// The count still says "in place" while the sixth goes in: choose by it.
	if (map->nr_extents < UID_GID_MAP_MAX_BASE_EXTENTS)
		map->extent[map->nr_extents] = *e;
	else
		map->forward[map->nr_extents] = *e;
	map->nr_extents++;
	return 0;
}

// One unsigned 32-bit decimal; false (pos kept) without a digit or past 32 bits.
bool parse_u32(char **pos, u32 *val)
{
	char *p = *pos;
	u64 v = 0;

	if (!isdigit(*p))
		return false;
	for (; isdigit(*p); p++) {
		v = v * 10 + (u64)(*p - '0');
		if (v > 0xffffffffULL)
			return false;
	}
	*val = (u32)v;
	*pos = p;
	return true;
}

// The forward array sorted by inner id and a reverse copy by lower id.
int sort_idmaps(struct uid_gid_map *map)
{
	if (map->nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS)
		return 0;
	sort_array(map->forward, map->nr_extents, cmp_first);
	map->reverse = (struct uid_gid_extent *)kmemdup(map->forward, map->nr_extents * sizeof(*map->forward),
							GFP_KERNEL);
	if (!map->reverse)
		return -ENOMEM;
	sort_array(map->reverse, map->nr_extents, cmp_lower_first);
	return 0;
}

// Mapping the parent's root needs the capability to set file capabilities.
bool verify_root_map(const struct file *file, struct user_namespace *map_ns, struct uid_gid_map *new_map)
{
	const struct cred *cred = file->f_cred;
	struct uid_gid_extent *arr = map_extents(new_map);
	bool maps_root = false;

	for (u32 i = 0; i < new_map->nr_extents; i++)
		if (arr[i].lower_first == 0)
			maps_root = true;
	if (!maps_root)
		return true;
	if (map_ns == cred->user_ns)
		return map_ns->parent_could_setfcap;
	return file_ns_capable(file, map_ns->parent, CAP_SETFCAP);
}

bool new_idmap_permitted(const struct file *file, struct user_namespace *ns, int cap_setid,
			 struct uid_gid_map *new_map)
{
	const struct cred *cred = file->f_cred;

	if (cap_setid == CAP_SETUID && !verify_root_map(file, ns, new_map))
		return false;
	// The owner may map itself alone, and its group once setgroups is denied.
	if (new_map->nr_extents == 1 && new_map->extent[0].count == 1 && uid_eq(ns->owner, cred->euid)) {
		u32 id = new_map->extent[0].lower_first;
		if (cap_setid == CAP_SETUID) {
			if (uid_eq(make_kuid(ns->parent, id), cred->euid))
				return true;
		} else if (cap_setid == CAP_SETGID) {
			if (!(ns->flags & USERNS_SETGROUPS_ALLOWED) && gid_eq(make_kgid(ns->parent, id), cred->egid))
				return true;
		}
	}
	if (cap_setid < 0)
		return true;
	// Both the writer and the opener must hold it over the parent.
	return ns_capable(ns->parent, cap_setid) && file_ns_capable(file, ns->parent, cap_setid);
}

struct user_namespace *seq_ns(const struct file *file)
{
	return (struct user_namespace *)((struct seq_file *)file->private_data)->private_data;
}

ssize_t map_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos, int cap_setid,
		  struct uid_gid_map *map, struct uid_gid_map *parent_map)
{
	struct user_namespace *map_ns = seq_ns(file);
	struct uid_gid_map new_map = {};
	char *kbuf;
	ssize_t ret;

	// The initial maps are fixed; only the namespace or its parent writes.
	if (!map_ns->parent)
		return -EPERM;
	if (file->f_cred->user_ns != map_ns && file->f_cred->user_ns != map_ns->parent)
		return -EPERM;
	if (*ppos != 0 || count >= PAGE_SIZE)
		return -EINVAL;
	kbuf = (char *)memdup_user_nul(buf, count);
	if (IS_ERR(kbuf))
		return PTR_ERR(kbuf);

	{
		Guard<mutex> guard(&userns_state_mutex);

		ret = -EPERM;
		if (map->nr_extents != 0)
			goto out;
		if (cap_setid >= 0 && !file_ns_capable(file, map_ns, CAP_SYS_ADMIN))
			goto out;
		ret = parse_id_map(kbuf, &new_map);
		if (ret)
			goto out;
		ret = -EPERM;
		if (!new_idmap_permitted(file, map_ns, cap_setid, &new_map))
			goto out;
		// Lower ids arrive as the parent's and are stored as kernel ids.
		{
			struct uid_gid_extent *arr = map_extents(&new_map);
			for (u32 i = 0; i < new_map.nr_extents; i++) {
				u32 lower = map_id_range_down(parent_map, arr[i].lower_first, arr[i].count);
				if (lower == NO_ID)
					goto out;
				arr[i].lower_first = lower;
			}
		}
		ret = sort_idmaps(&new_map);
		if (ret)
			goto out;
		if (new_map.nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS) {
			memcpy(map->extent, new_map.extent, new_map.nr_extents * sizeof(new_map.extent[0]));
		} else {
			map->forward = new_map.forward;
			map->reverse = new_map.reverse;
		}
		// Readers take no lock: the extents go first.
		smp_wmb();
		WRITE_ONCE(map->nr_extents, new_map.nr_extents);
		new_map.nr_extents = 0;
		*ppos = (loff_t)count;
		ret = (ssize_t)count;
	}
out:
	if (ret < 0)
		free_id_map(&new_map);
	kfree(kbuf);
	return ret;
}

void *m_start(struct seq_file *seq, loff_t *ppos, struct uid_gid_map *map)
{
	loff_t pos = *ppos;
	u32 extents = READ_ONCE(map->nr_extents);

	smp_rmb();
	if (pos < 0 || pos >= (loff_t)extents)
		return nullptr;
	return extents <= UID_GID_MAP_MAX_BASE_EXTENTS ? &map->extent[pos] : &map->forward[pos];
}

inline struct user_namespace *seq_map_ns(struct seq_file *seq) { return (struct user_namespace *)seq->private_data; }
void *uid_m_start(struct seq_file *seq, loff_t *ppos) { return m_start(seq, ppos, &seq_map_ns(seq)->uid_map); }
void *gid_m_start(struct seq_file *seq, loff_t *ppos) { return m_start(seq, ppos, &seq_map_ns(seq)->gid_map); }
void *projid_m_start(struct seq_file *seq, loff_t *ppos) { return m_start(seq, ppos, &seq_map_ns(seq)->projid_map); }

void *m_next(struct seq_file *seq, void *v, loff_t *pos)
{
	(*pos)++;
	return seq->op->start(seq, pos);
}

void m_stop(struct seq_file *seq, void *v) {}

// The namespace whose ids the second column shows: the opener's, or the
// parent's when the opener is inside the namespace shown.
struct user_namespace *lower_ns_of(struct seq_file *seq)
{
	struct user_namespace *ns = (struct user_namespace *)seq->private_data;
	struct user_namespace *lower_ns = seq->file->f_cred->user_ns;

	if (lower_ns == ns && lower_ns->parent)
		lower_ns = lower_ns->parent;
	return lower_ns;
}

int uid_m_show(struct seq_file *seq, void *v)
{
	auto *e = (struct uid_gid_extent *)v;
	seq_printf(seq, "%10u %10u %10u\n", e->first, from_kuid(lower_ns_of(seq), kuid_t{ e->lower_first }), e->count);
	return 0;
}

int gid_m_show(struct seq_file *seq, void *v)
{
	auto *e = (struct uid_gid_extent *)v;
	seq_printf(seq, "%10u %10u %10u\n", e->first, from_kgid(lower_ns_of(seq), kgid_t{ e->lower_first }), e->count);
	return 0;
}

int projid_m_show(struct seq_file *seq, void *v)
{
	auto *e = (struct uid_gid_extent *)v;
	seq_printf(seq, "%10u %10u %10u\n", e->first, from_kprojid(lower_ns_of(seq), e->lower_first), e->count);
	return 0;
}

// Freeing may sleep (sysctl tables), so it runs on the system workqueue.
void free_user_ns(struct work_struct *work)
{
	struct user_namespace *parent, *ns = container_of(work, struct user_namespace, work);

	do {
		struct ucounts *ucounts = ns->ucounts;
		parent = ns->parent;
		free_id_map(&ns->uid_map);
		free_id_map(&ns->gid_map);
		free_id_map(&ns->projid_map);
		retire_userns_sysctls(ns);
		// TODO: the namespace's keyrings go with the key service.
		ns_free_inum(&ns->ns);
		kmem_cache_free(user_ns_cachep, ns);
		dec_ucount(ucounts, UCOUNT_USER_NAMESPACES);
		ns = parent;
	} while (refcount_dec_and_test(&parent->count));
}

long clamp_rlimit(unsigned long v)
{
	return v > (unsigned long)UCOUNT_MAX ? UCOUNT_MAX : (long)v;
}

inline struct user_namespace *to_user_ns(struct ns_common *ns) { return container_of(ns, struct user_namespace, ns); }

struct ns_common *userns_get(struct task_struct *task)
{
	struct user_namespace *user_ns;

	rcu_read_lock();
	user_ns = get_user_ns(__task_cred(task)->user_ns);
	rcu_read_unlock();
	return user_ns ? &user_ns->ns : nullptr;
}

void userns_put(struct ns_common *ns) { put_user_ns(to_user_ns(ns)); }

int userns_install(struct nsset *nsset, struct ns_common *ns)
{
	struct user_namespace *user_ns = to_user_ns(ns);
	struct cred *cred;

	// Re-entering one's own namespace would regain its capabilities.
	if (user_ns == current_user_ns())
		return -EINVAL;
	// Threads and a shared fs record would be left behind in the old one.
	if (!thread_group_empty(current))
		return -EINVAL;
	if (current->fs->users != 1)
		return -EINVAL;
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (!(nsset->flags & CLONE_NEW_USER_NS))
		return -EINVAL;
	cred = (struct cred *)nsset->cred;
	put_user_ns(cred->user_ns);
	set_cred_user_ns(cred, get_user_ns(user_ns));
	if (set_cred_ucounts(cred) < 0)
		return -EINVAL;
	return 0;
}

struct user_namespace *userns_owner(struct ns_common *ns) { return to_user_ns(ns)->parent; }
} // namespace

extern "C" {
const struct seq_operations proc_uid_seq_operations = {
	.start = uid_m_start, .stop = m_stop, .next = m_next, .show = uid_m_show,
};
const struct seq_operations proc_gid_seq_operations = {
	.start = gid_m_start, .stop = m_stop, .next = m_next, .show = gid_m_show,
};
const struct seq_operations proc_projid_seq_operations = {
	.start = projid_m_start, .stop = m_stop, .next = m_next, .show = projid_m_show,
};

const struct proc_ns_operations userns_operations = {
	.name = "user",
	.real_ns_name = nullptr,
	.type = CLONE_NEW_USER_NS,
	.get = userns_get,
	.put = userns_put,
	.install = userns_install,
	.owner = userns_owner,
	.get_parent = ns_get_owner,
};

u32 map_id_range_down(struct uid_gid_map *map, u32 id, u32 count)
{
	struct uid_gid_extent *e = map_find(map, id, count, false);

	return e ? id - e->first + e->lower_first : NO_ID;
}

u32 map_id_up(struct uid_gid_map *map, u32 id)
{
	struct uid_gid_extent *e = map_find(map, id, 1, true);

	return e ? id - e->lower_first + e->first : NO_ID;
}

kuid_t make_kuid(struct user_namespace *ns, uid_t uid) { return kuid_t{ map_id_range_down(&ns->uid_map, uid, 1) }; }
kgid_t make_kgid(struct user_namespace *ns, gid_t gid) { return kgid_t{ map_id_range_down(&ns->gid_map, gid, 1) }; }
u32 make_kprojid(struct user_namespace *ns, u32 projid) { return map_id_range_down(&ns->projid_map, projid, 1); }
uid_t from_kuid(struct user_namespace *ns, kuid_t kuid) { return map_id_up(&ns->uid_map, kuid.val); }
gid_t from_kgid(struct user_namespace *ns, kgid_t kgid) { return map_id_up(&ns->gid_map, kgid.val); }
u32 from_kprojid(struct user_namespace *ns, u32 kprojid) { return map_id_up(&ns->projid_map, kprojid); }

uid_t from_kuid_munged(struct user_namespace *ns, kuid_t kuid)
{
	uid_t uid = from_kuid(ns, kuid);
	return uid == NO_ID ? (uid_t)READ_ONCE(overflowuid) : uid;
}

gid_t from_kgid_munged(struct user_namespace *ns, kgid_t kgid)
{
	gid_t gid = from_kgid(ns, kgid);
	return gid == NO_ID ? (gid_t)READ_ONCE(overflowgid) : gid;
}

u32 from_kprojid_munged(struct user_namespace *ns, u32 kprojid)
{
	u32 projid = from_kprojid(ns, kprojid);
	return projid == NO_ID ? OVERFLOW_PROJID : projid;
}

void free_id_map(struct uid_gid_map *map)
{
	if (map->nr_extents > UID_GID_MAP_MAX_BASE_EXTENTS) {
		kfree(map->forward);
		kfree(map->reverse);
	}
	map->nr_extents = 0;
}

int parse_id_map(char *text, struct uid_gid_map *map)
{
	char *pos, *next_line;

	*map = {};
	for (pos = text; pos; pos = next_line) {
		struct uid_gid_extent e;

		// One final newline ends the list; any other empty line is malformed.
		next_line = strchr(pos, '\n');
		if (next_line) {
			*next_line++ = '\0';
			if (*next_line == '\0')
				next_line = nullptr;
		}
		pos = skip_spaces(pos);
		if (!parse_u32(&pos, &e.first) || !isspace(*pos))
			goto einval;
		pos = skip_spaces(pos);
		if (!parse_u32(&pos, &e.lower_first) || !isspace(*pos))
			goto einval;
		pos = skip_spaces(pos);
		if (!parse_u32(&pos, &e.count) || (*pos && !isspace(*pos)))
			goto einval;
		pos = skip_spaces(pos);
		if (*pos != '\0')
			goto einval;
		// -1 is never an id, and no range may wrap.
		if (e.first == NO_ID || e.lower_first == NO_ID || e.count == 0)
			goto einval;
		if ((u64)e.first + e.count > 0xffffffffULL || (u64)e.lower_first + e.count > 0xffffffffULL)
			goto einval;
		if (mappings_overlap(map, &e))
			goto einval;
		if (map->nr_extents + 1 == UID_GID_MAP_MAX_EXTENTS && next_line)
			goto einval;
		if (insert_extent(map, &e)) {
			free_id_map(map);
			return -ENOMEM;
		}
	}
	if (map->nr_extents == 0)
		return -EINVAL;
	return 0;
einval:
	free_id_map(map);
	return -EINVAL;
}

ssize_t proc_uid_map_write(struct file *file, const char __user *buf, size_t size, loff_t *ppos)
{
	struct user_namespace *ns = seq_ns(file);

	if (!ns->parent)
		return -EPERM;
	return map_write(file, buf, size, ppos, CAP_SETUID, &ns->uid_map, &ns->parent->uid_map);
}

ssize_t proc_gid_map_write(struct file *file, const char __user *buf, size_t size, loff_t *ppos)
{
	struct user_namespace *ns = seq_ns(file);

	if (!ns->parent)
		return -EPERM;
	return map_write(file, buf, size, ppos, CAP_SETGID, &ns->gid_map, &ns->parent->gid_map);
}

ssize_t proc_projid_map_write(struct file *file, const char __user *buf, size_t size, loff_t *ppos)
{
	struct user_namespace *ns = seq_ns(file);

	if (!ns->parent)
		return -EPERM;
	return map_write(file, buf, size, ppos, -1, &ns->projid_map, &ns->parent->projid_map);
}

int proc_setgroups_show(struct seq_file *seq, void *v)
{
	struct user_namespace *ns = (struct user_namespace *)seq->private_data;

	seq_printf(seq, "%s\n", (READ_ONCE(ns->flags) & USERNS_SETGROUPS_ALLOWED) ? "allow" : "deny");
	return 0;
}

ssize_t proc_setgroups_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	struct user_namespace *ns = seq_ns(file);
	char kbuf[8], *pos;
	bool allowed;

	if (*ppos != 0 || count >= sizeof(kbuf))
		return -EINVAL;
	if (copy_from_user(kbuf, buf, count))
		return -EFAULT;
	kbuf[count] = '\0';
	pos = kbuf;
	if (strncmp(pos, "allow", 5) == 0) {
		pos += 5;
		allowed = true;
	} else if (strncmp(pos, "deny", 4) == 0) {
		pos += 4;
		allowed = false;
	} else {
		return -EINVAL;
	}
	pos = skip_spaces(pos);
	if (*pos != '\0')
		return -EINVAL;
	{
		Guard<mutex> guard(&userns_state_mutex);
		if (allowed) {
			// A denial is for good.
			if (!(ns->flags & USERNS_SETGROUPS_ALLOWED))
				return -EPERM;
		} else {
			// Too late once the gid map lets members act on their groups.
			if (ns->gid_map.nr_extents != 0)
				return -EPERM;
			ns->flags &= ~USERNS_SETGROUPS_ALLOWED;
		}
	}
	*ppos = (loff_t)count;
	return (ssize_t)count;
}

bool userns_may_setgroups(const struct user_namespace *ns)
{
	Guard<mutex> guard(&userns_state_mutex);
	// Not before the gid map exists, and only while not denied.
	return ns->gid_map.nr_extents != 0 && (ns->flags & USERNS_SETGROUPS_ALLOWED);
}

bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *child)
{
	const struct user_namespace *ns;

	for (ns = child; ns->level > ancestor->level; ns = ns->parent)
		;
	return ns == ancestor;
}

bool current_in_userns(const struct user_namespace *target_ns) { return in_userns(target_ns, current_user_ns()); }

void set_cred_user_ns(struct cred *cred, struct user_namespace *user_ns)
{
	// A new namespace's founder holds every capability in it.
	cred->securebits = 0;
	cred->cap_inheritable = CAP_EMPTY_SET;
	cred->cap_permitted = CAP_FULL_SET;
	cred->cap_effective = CAP_FULL_SET;
	cred->cap_ambient = CAP_EMPTY_SET;
	cred->cap_bset = CAP_FULL_SET;
	// TODO: key_put of the request-key authorisation with the key service.
	cred->request_key_auth = nullptr;
	cred->user_ns = user_ns;
}

int create_user_ns(struct cred *new_cred)
{
	struct user_namespace *ns, *parent_ns = new_cred->user_ns;
	kuid_t owner = new_cred->euid;
	kgid_t group = new_cred->egid;
	struct ucounts *ucounts;
	int ret;

	if (parent_ns->level >= USERNS_MAX_LEVEL)
		return -ENOSPC;
	ucounts = inc_ucount(parent_ns, owner, UCOUNT_USER_NAMESPACES);
	if (!ucounts)
		return -ENOSPC;
	// A chrooted creator could escape its root through the new mounts.
	ret = -EPERM;
	if (current_chrooted())
		goto fail_dec;
	if (!kuid_has_mapping(parent_ns, owner) || !kgid_has_mapping(parent_ns, group))
		goto fail_dec;
	ret = security_create_user_ns(new_cred);
	if (ret < 0)
		goto fail_dec;
	ret = -ENOMEM;
	ns = (struct user_namespace *)kmem_cache_zalloc(user_ns_cachep, GFP_KERNEL);
	if (!ns)
		goto fail_dec;
	ns->parent_could_setfcap = cap_raised(new_cred->cap_effective, CAP_SETFCAP);
	ret = ns_alloc_inum(&ns->ns);
	if (ret)
		goto fail_free;
	ns->ns.ops = &userns_operations;
	refcount_set(&ns->count, 1);
	refcount_set(&ns->ns.count, 1);
	ns->parent = parent_ns;
	ns->level = parent_ns->level + 1;
	ns->owner = owner;
	ns->group = group;
	INIT_WORK(&ns->work, free_user_ns);
	for (long &max : ns->ucount_max)
		max = UCOUNT_MAX;
	{
		// Root of the initial namespace is not bound by its own process limit.
		unsigned long nproc = task_rlimit(current, RLIMIT_NPROC);
		if (uid_eq(current_uid(), GLOBAL_ROOT_UID) && current_user_ns() == &init_user_ns)
			nproc = RLIM_INFINITY;
		ns->rlimit_max[UCOUNT_RLIMIT_NPROC] = clamp_rlimit(nproc);
		ns->rlimit_max[UCOUNT_RLIMIT_MSGQUEUE] = clamp_rlimit(task_rlimit(current, RLIMIT_MSGQUEUE));
		ns->rlimit_max[UCOUNT_RLIMIT_SIGPENDING] = clamp_rlimit(task_rlimit(current, RLIMIT_SIGPENDING));
		ns->rlimit_max[UCOUNT_RLIMIT_MEMLOCK] = clamp_rlimit(task_rlimit(current, RLIMIT_MEMLOCK));
	}
	ns->ucounts = ucounts;
	{
		// The setgroups policy is inherited.
		Guard<mutex> guard(&userns_state_mutex);
		ns->flags = parent_ns->flags;
	}
	// TODO: the keyring list and its semaphore with the key service.
	ret = -ENOMEM;
	if (!setup_userns_sysctls(ns))
		goto fail_inum;
	// The parent reference held by new_cred passes to the namespace.
	set_cred_user_ns(new_cred, ns);
	return 0;
fail_inum:
	ns_free_inum(&ns->ns);
fail_free:
	kmem_cache_free(user_ns_cachep, ns);
fail_dec:
	dec_ucount(ucounts, UCOUNT_USER_NAMESPACES);
	return ret;
}

int unshare_userns(unsigned long unshare_flags, struct cred **new_cred)
{
	struct cred *cred;
	int err;

	if (!(unshare_flags & CLONE_NEW_USER_NS))
		return 0;
	cred = prepare_creds();
	if (!cred)
		return -ENOMEM;
	err = create_user_ns(cred);
	if (err)
		put_cred(cred);
	else
		*new_cred = cred;
	return err;
}

void __put_user_ns(struct user_namespace *ns)
{
	if (WARN_ON_ONCE(ns == &init_user_ns))
		return;
	schedule_work(&ns->work);
}

struct ns_common *ns_get_owner(struct ns_common *ns)
{
	struct user_namespace *my_user_ns = current_user_ns();
	struct user_namespace *owner, *p;

	// Only an owner at or below the caller's own namespace.
	owner = p = ns->ops->owner(ns);
	for (;;) {
		if (!p)
			return (struct ns_common *)ERR_PTR(-EPERM);
		if (p == my_user_ns)
			break;
		p = p->parent;
	}
	return &get_user_ns(owner)->ns;
}
}

namespace {
int __init user_namespaces_init(void)
{
	user_ns_cachep = kmem_cache_create("user_namespace", sizeof(struct user_namespace), 0,
					   SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	return 0;
}
} // namespace
subsys_initcall(user_namespaces_init);

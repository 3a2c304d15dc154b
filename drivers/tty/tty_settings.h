#pragma once
// Terminal settings: the user forms and the locked-bits rule, shared with
// their tests.
#include <telvo/termios.h>

// The 18-byte form replaces only the low 16 bits of each flag word.
void tty_merge_termio(struct ktermios *k, const struct termio *t);
void tty_to_termio(struct termio *t, const struct ktermios *k);
// Bits and characters locked in `locked` keep their value from `old`; the
// address bit is always kept.
void tty_apply_locked(struct ktermios *now, const struct ktermios *old, const struct ktermios *locked);

#include <telvo/errno.h>
#include <telvo/uaccess.h>

// One value to or from user space; -EFAULT on a fault.
template <typename T> [[nodiscard]] static inline int tty_put_user(T v, void __user *p)
{
	return copy_to_user(p, &v, sizeof(v)) ? -EFAULT : 0;
}

template <typename T> [[nodiscard]] static inline int tty_get_user(T *v, const void __user *p)
{
	return copy_from_user(v, p, sizeof(*v)) ? -EFAULT : 0;
}

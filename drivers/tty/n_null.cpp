// N_NULL: the discipline of last resort; it discards input and refuses
// reads and writes.
#include <telvo/tty.h>
#include <telvo/init.h>
#include <telvo/errno.h>

namespace {

int n_null_open(struct tty_struct *tty)
{
	return 0;
}

void n_null_close(struct tty_struct *tty)
{
}

ssize_t n_null_read(struct tty_struct *tty, struct file *file, u8 *buf, size_t nr, void **cookie,
		    unsigned long offset)
{
	return -EOPNOTSUPP;
}

ssize_t n_null_write(struct tty_struct *tty, struct file *file, const u8 *buf, size_t nr)
{
	return -EOPNOTSUPP;
}

void n_null_receivebuf(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t cnt)
{
}

} // namespace

constinit struct tty_ldisc_ops null_ldisc = {
	.name = "n_null",
	.num = N_NULL,
	.open = n_null_open,
	.close = n_null_close,
	.read = n_null_read,
	.write = n_null_write,
	.receive_buf = n_null_receivebuf,
};

extern "C" void n_null_init(void)
{
	BUG_ON(tty_register_ldisc(&null_ldisc));
}

namespace {
int __init n_null_initcall(void)
{
	n_null_init();
	return 0;
}
} // namespace
device_initcall(n_null_initcall);

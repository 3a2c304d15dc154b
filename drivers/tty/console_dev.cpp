// /dev/console, the first program's standard input and output.
#include <telvo/console.h>
#include <telvo/tty.h>
#include <telvo/cdev.h>
#include <telvo/fs.h>
#include <telvo/uio.h>
#include <telvo/init.h>
#include <telvo/bug.h>
#include <telvo/errno.h>

/*
 * TODO: the tty core proper (tty drivers and their line disciplines,
 * /dev/tty, sessions). Until it exists /dev/console is served here: what
 * is written goes to every enabled console as it is, and reading finds
 * the end of the file.
 */
namespace {
ssize_t console_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	return 0;
}

ssize_t console_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	char chunk[128];
	ssize_t done = 0;

	while (iov_iter_count(from)) {
		size_t want = iov_iter_count(from) < sizeof(chunk) ? iov_iter_count(from) : sizeof(chunk);
		size_t n = copy_from_iter(chunk, want, from);
		struct console *con;

		if (!n)
			return done ? done : -EFAULT;
		// The lock keeps the printing threads off the consoles meanwhile.
		console_lock();
		for_each_console(con)
			if ((con->flags & CON_ENABLED) && con->write)
				con->write(con, chunk, (unsigned int)n);
		console_unlock();
		done += (ssize_t)n;
		if (n < want)
			break;
	}
	return done;
}

constinit const struct file_operations console_dev_fops = {
	.read_iter = console_read_iter,
	.write_iter = console_write_iter,
};

constinit struct cdev console_cdev = {};
} // namespace

extern "C" int __init tty_init(void)
{
	tty_sysctl_init();
	cdev_init(&console_cdev, &console_dev_fops);
	if (cdev_add(&console_cdev, MKDEV(5, 1), 1) || register_chrdev_region(MKDEV(5, 1), 1, "/dev/console") < 0)
		panic("Couldn't register /dev/console driver\n");
	return 0;
}
fs_initcall(tty_init);

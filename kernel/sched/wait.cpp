// Wait queues.
#include <telvo/wait.h>

// TODO: wake the queued tasks once there are tasks to queue; nothing can be
// queued yet, so there is nobody to wake.
extern "C" int __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	(void)wq_head;
	(void)mode;
	(void)nr_exclusive;
	(void)key;
	return 0;
}

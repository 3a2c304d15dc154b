# Files in memory-only filesystems: the root's type, writes, truncation to
# nothing, symbolic links, and the options of a fresh instance.
mkdir -p /bin && for a in md5sum head wc cmp; do ln -sf /user/busybox /bin/$a; done
stat -f -c %t /
d=/tmp/ramfs
mkdir -p $d
echo hello > $d/a; cat $d/a
yes | head -n 100000 > $d/s; wc -c < $d/s
: > $d/s; wc -c < $d/s
ln -s $d/a $d/l; readlink $d/l
head -c 100 /user/busybox | wc -c
md5sum < /user/busybox > $d/sum1; cat /user/busybox > $d/copy; md5sum < $d/copy > $d/sum2
cmp $d/sum1 $d/sum2 && echo copy hash equal
rm -r $d && echo removed
# TODO: unmount it again once unmounting a fresh instance works (EBUSY now).
m=/tmp/ramfs-options
mkdir -p $m
mount -t ramfs -o mode=999 none $m 2>/dev/null || echo mode=999 refused
mount -t ramfs -o mode=1777,size=10m none $m && stat -c '%a %F' $m && stat -f -c %t $m

# Mounting under busybox: a ramfs mount, the working directory in it,
# unmounting (its contents go with it), a busy mount and a lazy unmount.
# The mount listing comes with the process file system's mount files.
mkdir -p /bin && for a in mount umount; do ln -sf /user/busybox /bin/$a; done
mkdir /mnt-bb && mount -t ramfs none /mnt-bb && cd /mnt-bb && /user/busybox pwd
mkdir /mnt-bb/in
cd /
umount /mnt-bb && echo unmounted
[ -d /mnt-bb/in ] || echo its contents went with it
mount -t ramfs none /mnt-bb && cd /mnt-bb && umount /mnt-bb 2>/dev/null
echo busy $?
umount -l /mnt-bb && echo lazily unmounted
cd /
rmdir /mnt-bb && echo removed

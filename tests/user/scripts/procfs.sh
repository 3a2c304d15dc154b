# The process file system under busybox: mount, ps and the per-process files.
# Applets that are not run inside the shell need a file to run from.
mkdir -p /bin && for a in mount grep sed cat tr; do ln -sf /user/busybox /bin/$a; done
mkdir -p /proc
mount -t proc proc /proc && echo mounted
/user/busybox ps > /tmp/ps.out
head -n 1 /tmp/ps.out
sed -n "s/^ *$$ //p" /tmp/ps.out
grep -c '/user/busybox ps$' /tmp/ps.out
rm /tmp/ps.out
read pid comm rest < /proc/$$/stat
[ "$pid" = $$ ] && echo stat pid matches
echo $comm
grep -E '^(Name|Umask|Pid|Uid|Gid):' /proc/$$/status | sed "s/$$/PID/"
tr '\0' ' ' < /proc/$$/cmdline; echo

# Listing, finding, inspecting and changing modes of files and trees.
d=/tmp/tree
mkdir -p $d/a/b && cd $d
echo data > f
ln -s f s
ls -a
ls -l /user/busybox | cut -c 1-10
ls -l s | cut -c 1-10
chmod 600 f && ls -l f | cut -c 1-10
chmod 4751 f && stat -c '%a %A' f
stat -c '%s %h %F' f s
stat -c '%h %F' a
stat -L -c '%s %F' s
stat -f -c '%S %l' /
find /user -name busybox
find . | sort
cd /
rm -r $d/a && echo tree removed
ls $d
rm -r $d

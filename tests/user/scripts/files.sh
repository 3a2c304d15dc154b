# Making, linking, renaming and removing names; writing and copying files.
# Applets that are not run inside the shell need a file to run from.
mkdir -p /bin && for a in cat cmp tee; do ln -sf /user/busybox /bin/$a; done
d=/tmp/files
mkdir -p $d/a/b/c && echo made
ln -s $d/a $d/l && mv $d/l $d/m && readlink $d/m
ls $d/m/b
echo hello > $d/f
cat $d/f
echo x >> $d/f
cat $d/f
cat $d/nope
ln $d/f $d/h && stat -c '%h %s %n' $d/h
rm $d/h && stat -c '%h %n' $d/f
touch $d/t && stat -c '%s %F %n' $d/t
mv $d/t $d/a/b/t && ls $d/a/b
dd if=$d/f of=$d/g bs=1 2>/dev/null && cmp $d/f $d/g && echo dd copy equal
cp $d/f $d/c && cmp $d/f $d/c && echo cp copy equal
cat $d/f | tee $d/e >/dev/null && cmp $d/f $d/e && echo tee copy equal
rm -r $d && echo removed
test -e $d || echo gone

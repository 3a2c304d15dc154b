# The clock as busybox sets and reads it. The old time comes back a few
# seconds ahead: the clock may not be set behind the time since boot.
B=/user/busybox
t=$($B date +%s)
$B date -s '2024-02-29 12:00:00' >/dev/null
n=$($B date +%s)
[ "$n" -ge 1709208000 ] && [ "$n" -le 1709208002 ] && echo "set: ok"
n=$($B date +%s)
$B date -s "@$((t + n - 1709208000 + 5))" >/dev/null 2>&1
[ "$($B date +%s)" -lt 1000000000 ] && echo "restore: ok"
# sleep 1 lasts at least a second: three of them span at least three.
a=$($B date +%s)
$B sleep 1; $B sleep 1; $B sleep 1
b=$($B date +%s)
[ $((b - a)) -ge 3 ] && echo "sleep: ok"

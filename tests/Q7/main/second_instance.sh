#!/bin/sh
# second_instance.sh PROG WAIT_SCRIPT INI
# Starts PROG waiting in its menu, then PROG again: the second must end at
# once with 1, before it opens anything (the settings file stays as it is);
# the first then ends normally when asked to.
prog=$1 script=$2 ini=$3
lock="${XDG_RUNTIME_DIR:-/tmp}/Die_Zarne.lock"
ZARNE_INPUT_SCRIPT=$script "$prog" &
first=$!
# The first holds the instance lock once /proc/locks lists the file's inode.
held=0
i=0
while [ $i -lt 600 ]; do
  if [ -f "$lock" ] && grep -q ":$(stat -c %i "$lock") " /proc/locks; then held=1; break; fi
  kill -0 $first 2>/dev/null || break
  sleep 0.1
  i=$((i + 1))
done
if [ $held -ne 1 ]; then echo "the first instance never held the lock"; kill $first 2>/dev/null; exit 1; fi
before=$(cksum "$ini" 2>/dev/null)
ZARNE_INPUT_SCRIPT=$script "$prog"
second=$?
after=$(cksum "$ini" 2>/dev/null)
kill -TERM $first
wait $first
code=$?
if [ $second -ne 1 ]; then echo "second instance ended with $second, not 1"; exit 1; fi
if [ "$before" != "$after" ]; then echo "second instance wrote the settings file"; exit 1; fi
if [ $code -ne 0 ]; then echo "first instance ended with $code, not 0"; exit 1; fi
echo "second instance refused; first ended with 0"

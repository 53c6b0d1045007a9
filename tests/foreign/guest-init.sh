#!/bin/busybox sh
# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=dash
# /init of the test guest's initial RAM disk (a static busybox and a few
# kernel modules): loads the modules listed in /modules/order, mounts the
# ext4 root image of the first disk, runs /zindle/guest-run.sh inside it,
# reports its exit status on the console and powers the machine off. Its
# first line on the console is the boot marker the host's watchdog waits for.
echo "zindle-guest: init"
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
while read -r module; do
  insmod "/modules/$module" || echo "zindle-guest: insmod $module failed"
done </modules/order
tries=0
while [ ! -b /dev/sda ] && [ "$tries" -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done

status=1
if mount -t ext4 /dev/sda /root; then
  mount -t proc proc /root/proc
  mount -t sysfs sysfs /root/sys
  mount -t devtmpfs devtmpfs /root/dev
  mount -t tmpfs tmpfs /root/tmp
  chroot /root /bin/busybox sh /zindle/guest-run.sh
  status=$?
  umount /root/tmp /root/dev /root/sys /root/proc
  umount /root
else
  echo "zindle-guest: no root file system on /dev/sda"
fi
echo "zindle-guest-exit: $status"
sync
poweroff -f

# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# A system VM that runs the real-JVM suite on a real kernel of the guest's
# architecture (qemu-system-mipsel -M malta, qemu-system-i386 -M pc): a
# Debian kernel, an initial RAM disk of a static busybox and the modules for
# the disk (ata_piix) and ext4, and an ext4 root image made with mke2fs -d
# from the sysroot, the built libraries, the test classes, the JUnit jars
# and the runner. The guest prints the suite's output on its serial console,
# then "zindle-guest-exit: STATUS", and powers off. Source it.

foreign_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The jars a jar needs, through the Class-Path entries of the manifests.
vm_jar_closure() {
  local queue=("$@") seen=" " jar entry
  while [ ${#queue[@]} -gt 0 ]; do
    jar=${queue[0]}
    queue=("${queue[@]:1}")
    case $seen in *" $jar "*) continue ;; esac
    seen+="$jar "
    echo "$jar"
    for entry in $(unzip -p "$jar" META-INF/MANIFEST.MF | tr -d '\r' |
        sed -e ':a' -e '$!N;s/\n //;ta' -e 'P;D' | sed -n 's/^Class-Path: //p'); do
      case $entry in
        /*) queue+=("$entry") ;;
        *) queue+=("$(dirname "$jar")/$entry") ;;
      esac
    done
  done
}

# vm_modules MODULES_DIR NAME...: the module files for NAME..., each
# after those it depends on, as paths under MODULES_DIR (none for a module
# built into the kernel).
vm_modules() {
  local dir=$1 loaded=" "
  shift
  vm_module() {
    local name=${1//-/_} path dep
    case $loaded in *" $name "*) return 0 ;; esac
    path=$(find "$dir" -name '*.ko' | grep -E "/${name//_/[-_]}\.ko$" | head -n1)
    if [ -z "$path" ]; then
      # Built into the kernel: nothing to load.
      grep -Eq "/${name//_/[-_]}\.ko$" "$dir/modules.builtin" && return 0
      echo "no module $name in $dir" >&2
      return 1
    fi
    for dep in $(tr '\0' '\n' <"$path" | sed -n 's/^depends=//p' | tr ',' ' '); do
      vm_module "$dep"
    done
    loaded+="$name "
    echo "${path#"$dir"/}"
  }
  local name
  for name in "$@"; do vm_module "$name"; done
}

# vm_initrd KERNEL_ROOT BUSYBOX OUT: the initial RAM disk.
vm_initrd() {
  local kernel_root=$1 busybox=$2 out=$3 tree modules
  tree=$(dirname "$out")/initrd
  rm -rf "$tree"
  mkdir -p "$tree"/{bin,dev,proc,sys,root,modules}
  cp "$busybox" "$tree/bin/busybox"
  cp "$foreign_here/guest-init.sh" "$tree/init"
  chmod 755 "$tree/init" "$tree/bin/busybox"
  modules=$(echo "$kernel_root"/lib/modules/*)
  vm_modules "$modules" ata_piix sd_mod crc32c_generic ext4 | while read -r module; do
    cp "$modules/$module" "$tree/modules/"
    basename "$module" >>"$tree/modules/order"
  done
  (cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) >"$out"
}

# vm_image SYSROOT LIBS CLASSES LOADER_CLASSES RUNNER_DIR OUT SUITE_ARGS...:
# the root image. The libraries go to /zindle/lib, the classes to
# /zindle/classes, the reference loader and its probe to /zindle/loader,
# the runner to /zindle/jvm, and the JUnit jars to /usr/share/java (where
# the console jar's manifest looks for the others).
vm_image() {
  local sysroot=$1 libs=$2 classes=$3 loader=$4 runner=$5 out=$6 tree size
  shift 6
  tree=$(dirname "$out")/image
  rm -rf "$tree"
  cp -al "$sysroot" "$tree"
  mkdir -p "$tree"/{proc,sys,dev,tmp} "$tree"/zindle/{lib,jvm} "$tree/usr/share/java"
  cp -a "$libs"/lib*.so* "$tree/zindle/lib/"
  cp -a "$classes" "$tree/zindle/classes"
  cp -a "$loader" "$tree/zindle/loader"
  cp "$runner/run-suite.sh" "$runner/jvm-complaints.sh" "$runner/scenarios.txt" "$tree/zindle/jvm/"
  vm_jar_closure /usr/share/java/junit-platform-console-standalone.jar |
    while read -r jar; do cp -L "$jar" "$tree/usr/share/java/"; done
  cp "$foreign_here/guest-run.sh" "$tree/zindle/guest-run.sh"
  printf '%s\n' "$@" >"$tree/zindle/suite-args"
  size=$(($(du -sm "$tree" | cut -f1) * 5 / 4 + 64))
  rm -f "$out"
  mke2fs -q -t ext4 -O ^metadata_csum -E root_owner=0:0 -L zindle -d "$tree" "$out" "${size}M" >/dev/null
}

# vm_watch LOG BOOT QUIET TOTAL QEMU...: runs one VM, its console in LOG,
# and watches it: the guest's boot marker ("zindle-guest: init") must come
# within BOOT seconds, then a line of the suite (a scenario's start or end,
# the closing lines) at least every QUIET seconds, and the guest must power
# off within TOTAL seconds. Returns 0 when the guest powered off (its exit
# status is in LOG), 1 when the emulator ended without one (a crash, a
# kernel panic), 2 when it stopped making progress and was killed, 3 when it
# was still going at TOTAL and was killed; says why in vm_why.
vm_watch() {
  local log=$1 boot=$2 quiet=$3 total=$4 vm start last seen=0 lines booted="" now i
  local progress='^(zindle-guest|PASS |FAIL |TIMEOUT |jvm suite)'
  shift 4
  vm_why=""
  : >"$log"
  "$@" -serial "file:$log" </dev/null >"$log.qemu" 2>&1 &
  # The emulator is watched and signalled as the process it is (its pid
  # and start time), never through a pid that may since be another's.
  vm=$(proc_identity $!)
  start=$SECONDS last=$SECONDS
  while signal_started "$vm" 0; do
    sleep 2
    now=$SECONDS
    if [ -z "$booted" ]; then
      if grep -q '^zindle-guest: init' "$log"; then
        booted=$((now - start)) last=$now
      elif [ $((now - start)) -ge "$boot" ]; then
        vm_why="no boot marker on the console within $boot s"
      fi
    else
      lines=$(grep -cE "$progress" "$log" || true)
      if [ "$lines" -gt "$seen" ]; then
        seen=$lines last=$now
      elif [ $((now - last)) -ge "$quiet" ]; then
        vm_why="no progress for $quiet s after the boot (last: $(grep -E "$progress" "$log" | tail -n1 | tr -d '\r'))"
      fi
    fi
    [ -n "$vm_why" ] || [ $((now - start)) -lt "$total" ] || vm_why="not done after $total s"
    if [ -n "$vm_why" ]; then
      signal_started "$vm" TERM
      for ((i = 0; i < 20; i++)); do signal_started "$vm" 0 && sleep 0.25; done
      signal_started "$vm" KILL
      wait || true
      sed -i 's/\r$//' "$log"
      case $vm_why in not\ done*) return 3 ;; esac
      return 2
    fi
  done
  wait || true
  sed -i 's/\r$//' "$log"
  cat "$log.qemu" >>"$log"
  vm_boot_s=${booted:-}
  grep -q '^zindle-guest-exit: [0-9]*$' "$log" && return 0
  vm_why="the emulator ended without the guest's exit status"
  return 1
}

# vm_run MACHINE KERNEL INITRD IMAGE LOG BOOT QUIET TOTAL TRIES [KERNEL_ARG]...:
# boots the VM of MACHINE (mipsel or i386) under the watch of vm_watch and
# waits for it to power off; KERNEL_ARGs go to the kernel's command line.
# A VM that hangs or dies without an exit status is killed and started
# again, up to TRIES runs in all; the console of each failed run is kept
# as LOG.failed-N. Returns the guest's exit status, or 1 after TRIES
# failed runs, with a line that says what hung and where its consoles are.
vm_run() {
  local machine=$1 kernel=$2 initrd=$3 image=$4 log=$5 boot=$6 quiet=$7 total=$8 tries=$9 qemu
  local try=1 result status kept=()
  shift 9
  case $machine in
    # One processor on one host thread: a Malta guest with two processors on
    # multi-threaded TCG stalled in its early boot (the RCU timer never
    # fired) in a share of the boots under load; single-threaded it did
    # not. More processors come from more VMs (vm_run per share).
    mipsel) qemu=(qemu-system-mipsel -M malta -m 256 -cpu 34Kf -smp 1 -accel "tcg,thread=single") ;;
    # A processor of SSE4.2 and no AVX (without the 64-bit features that a
    # 32-bit emulator lacks): HotSpot chooses its code by what it reports.
    i386) qemu=(qemu-system-i386 -M pc -m 512 -cpu "Nehalem,lm=off,syscall=off") ;;
    *) echo "vm_run: no machine $machine" >&2; return 2 ;;
  esac
  # -snapshot: the guest's writes go to a temporary file, so that a run
  # started again finds the image as it was built, and VMs can share it.
  qemu+=(-kernel "$kernel" -initrd "$initrd" -append "console=ttyS0 quiet panic=-1 $*"
    -drive "file=$image,format=raw,if=ide,index=0" -snapshot
    -display none -vga none -monitor none -no-reboot -nic none)
  while :; do
    vm_boot_s=""
    result=0
    vm_watch "$log" "$boot" "$quiet" "$total" "${qemu[@]}" || result=$?
    if [ "$result" -eq 0 ]; then
      status=$(sed -n 's/^zindle-guest-exit: \([0-9]*\)$/\1/p' "$log" | tail -n1)
      echo "$machine VM: booted in ${vm_boot_s:-?} s, guest exit status $status${kept:+, after ${#kept[@]} failed runs: ${kept[*]}}"
      return "$status"
    fi
    cp "$log" "$log.failed-$try"
    kept+=("$log.failed-$try")
    echo "$machine VM: run $try of $tries killed or ended: $vm_why (console: $log.failed-$try)"
    # One that is slow but alive is not started again: it would be as slow.
    if [ "$result" -eq 3 ] || [ "$try" -ge "$tries" ]; then
      echo "$machine VM: FAILED: $vm_why; consoles: ${kept[*]}"
      return 1
    fi
    try=$((try + 1))
  done
}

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

# vm_image SYSROOT LIBS CLASSES RUNNER_DIR OUT SUITE_ARGS...: the root
# image. The libraries go to /zindle/lib, the classes to /zindle/classes,
# the runner to /zindle/jvm, and the JUnit jars to /usr/share/java (where
# the console jar's manifest looks for the others).
vm_image() {
  local sysroot=$1 libs=$2 classes=$3 runner=$4 out=$5 tree size
  shift 5
  tree=$(dirname "$out")/image
  rm -rf "$tree"
  cp -al "$sysroot" "$tree"
  mkdir -p "$tree"/{proc,sys,dev,tmp} "$tree"/zindle/{lib,jvm} "$tree/usr/share/java"
  cp -a "$libs"/lib*.so* "$tree/zindle/lib/"
  cp -a "$classes" "$tree/zindle/classes"
  cp "$runner/run-suite.sh" "$runner/scenarios.txt" "$tree/zindle/jvm/"
  vm_jar_closure /usr/share/java/junit-platform-console-standalone.jar |
    while read -r jar; do cp -L "$jar" "$tree/usr/share/java/"; done
  cp "$foreign_here/guest-run.sh" "$tree/zindle/guest-run.sh"
  printf '%s\n' "$@" >"$tree/zindle/suite-args"
  size=$(($(du -sm "$tree" | cut -f1) * 5 / 4 + 64))
  rm -f "$out"
  mke2fs -q -t ext4 -O ^metadata_csum -E root_owner=0:0 -L zindle -d "$tree" "$out" "${size}M" >/dev/null
}

# vm_run MACHINE KERNEL INITRD IMAGE LOG TIMEOUT: boots the VM of MACHINE
# (mipsel or i386) and waits for it to power off (or kills it after TIMEOUT
# seconds); the guest's console goes to the terminal and to LOG. Returns
# the guest's exit status.
vm_run() {
  local machine=$1 kernel=$2 initrd=$3 image=$4 log=$5 limit=$6 status qemu
  case $machine in
    # Two processors (as many as the kernel takes) on two host threads: the
    # guest runs two scenarios at once.
    mipsel) qemu=(qemu-system-mipsel -M malta -m 256 -cpu 34Kf -smp "$(($(nproc) < 2 ? 1 : 2))"
                  -accel "tcg,thread=multi") ;;
    # A processor of SSE4.2 and no AVX (without the 64-bit features that a
    # 32-bit emulator lacks): HotSpot chooses its code by what it reports.
    i386) qemu=(qemu-system-i386 -M pc -m 512 -cpu "Nehalem,lm=off,syscall=off") ;;
    *) echo "vm_run: no machine $machine" >&2; return 2 ;;
  esac
  timeout --kill-after=10 "$limit" "${qemu[@]}" \
    -kernel "$kernel" -initrd "$initrd" -append "console=ttyS0 quiet panic=-1" \
    -drive "file=$image,format=raw,if=ide,index=0" \
    -display none -vga none -monitor none -serial stdio -no-reboot -nic none </dev/null |
    sed -u 's/\r$//' | tee "$log" || true
  status=$(sed -n 's/^zindle-guest-exit: \([0-9]*\)$/\1/p' "$log" | tail -n1)
  if [ -z "$status" ]; then
    echo "$machine VM: no exit status from the guest (hung, crashed or timed out after ${limit} s)"
    return 1
  fi
  return "$status"
}

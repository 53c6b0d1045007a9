#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The real-JVM suite (tests/jvm/run-suite.sh, under -Xcheck:jni, failing on
# any warning) in Debian's JVMs for other architectures, and in a second VM
# implementation, each loading the libraries that ship for it (the Release
# build its natives JAR is made from, natives_build):
#   i386     openjdk-17-jre-headless:i386, HotSpot, 32-bit: in a
#            qemu-system-i386 VM (tests/foreign/vm.sh)
#   s390x    openjdk-17-jre-headless:s390x, HotSpot, 64-bit big-endian: under qemu-s390x
#   aarch64  openjdk-17-jre-headless:arm64, HotSpot, 64-bit ARM: under qemu-aarch64
#   macos-arm64 the osx-aarch_64 dylibs (preset macos-arm64) in aarch64's JVM, mapped by
#            the project's Mach-O loader and its bridge of Apple's arm64 convention
#            (tests/macho/run.sh --arm64), with the scenarios' test natives built by
#            the preset in a folder of this row's own: the scenarios that apply,
#            the loader's checks and the bridge's
#   armhf    openjdk-17-jre-headless:armhf, HotSpot, ARMv7-A hard float: under qemu-arm;
#            first its libraries, which are ARMv6 code, on an ARMv6 processor
#            (tests/armv6/run.sh, qemu-arm -cpu arm1176, no JVM)
#   ppc64el  openjdk-17-jre-headless:ppc64el, HotSpot, POWER little-endian ELFv2: under qemu-ppc64le
#   riscv64  Debian 13's openjdk-21-jre-headless:riscv64, HotSpot, with Debian 13's
#            C library in its sysroot: under qemu-riscv64
#   mips64el openjdk-17-jre-headless:mips64el, Zero, MIPS64r2 n64: under qemu-mips64el
#   mips32   Zero, MIPS32r2 big-endian o32, built from Debian 12's openjdk-17 source
#            (tests/foreign/mips-zero.sh, cached): under qemu-mips; the scenarios that
#            load the winapi module, which does not ship for it, are not applicable
#   mipsel   openjdk-17-jre-headless:mipsel, Zero, MIPS32r2 o32: in a
#            qemu-system-mipsel Malta VM (tests/foreign/vm.sh)
#   zero     openjdk-17-jre-zero (amd64), Zero: on this machine
#   armel    openjdk-17-jre-headless:armel, Zero, soft-float ARM, under qemu-arm:
#            no natives serve it, and the reference loader must say so
#            (tests/foreign/loader_arm.sh; it also resolves armhf's JVM)
# After its scenarios, each JVM runs the reference loader (loader_target; in
# the VMs guest-run.sh): its os.arch must resolve its natives JAR's
# classifier, and the loader must load the shipped libraries from their
# folder.
# qemu-user runs neither the i386 nor the mipsel JVM reliably: qemu-i386
# shares one descriptor table among a process's threads, so a thread's TLS
# base changes under it after a signal handler returns (HotSpot crashes in
# its signal handlers, or reports "Using JNIEnv in the wrong thread");
# qemu-mipsel raises SIGBUS on an unaligned FPU store that a MIPS kernel
# fixes up. Both run in system VMs, which take long: the VM suites run in
# the background (one core each) while the others run.
# The fake-JNIEnv suites tell targets apart only by what C++ code can see:
# word size, byte order and whether char is signed. They run under qemu-user
# once per such class, in a test build of one preset each (abi_class_preset
# below); the host's class (64-bit, little-endian, signed char) runs them
# natively in the host stage, MIPS32 big-endian's in the cross stage. Any
# other target costs a Release build of its libraries (shared with its
# natives JAR and release archive), its JVM's unpacking and its suite.
# The JVMs are unpacked from Debian's packages into build/foreign/ARCH
# (downloaded into a cache outside the clone, tests/foreign/sysroot.sh);
# this machine's package system and JDKs are left as they are.
# Usage: scripts/test-foreign-jvms.sh [TARGET]...   (default: all of the above)
#
# Nothing here waits without a limit (seconds):
# - a scenario's JVM under qemu-user or on this machine is killed after
#   FOREIGN_SCENARIO_LIMIT (default 180) and run once more; a second kill
#   fails the scenario; the whole suite after FOREIGN_SUITE_TIMEOUT (1200);
# - a VM is watched by tests/foreign/vm.sh: its boot marker must come within
#   the machine's boot limit, then a line of the suite (a scenario's start
#   or end) at least every quiet limit; a VM that misses either is killed and
#   started again, FOREIGN_VM_TRIES runs in all (default 3); one still going
#   after FOREIGN_I386_TIMEOUT / FOREIGN_MIPSEL_TIMEOUT (defaults 2700 and
#   3600, backstops) fails. Inside the guest a scenario's JVM is killed after
#   the machine's scenario limit and run once more.
# Each background job (a VM suite, each VM) hands back its status in a file
# (scripts/processes.sh), read when all have ended.
# The limits are well above the pace measured on two cores kept busy by
# another build: a scenario took about 30 s in the i386 VM and 55 s in the
# MIPS one at a load of 6 (see vm_boot, vm_scenario below).
# Under emulation (the VMs and qemu-user) the scenarios run in the lean
# runner (run-suite.sh --runner lean): the JUnit platform's start-up is most
# of a scenario's time there. This machine's Zero runs them in the JUnit
# console launcher, as the host's JDKs do.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
source scripts/processes.sh
source tests/foreign/sysroot.sh
source scripts/progress.sh
source tests/foreign/vm.sh
source tests/jvm/jvm-complaints.sh
source packaging/maven/natives.sh
ensure_stage_packages foreign

targets=("$@")
# The longest first: the VMs run in the background from when they are ready.
[ ${#targets[@]} -gt 0 ] || targets=(mipsel i386 s390x aarch64 macos-arm64 armhf ppc64el riscv64 mips64el mips32 zero armel)
limit=${FOREIGN_SUITE_TIMEOUT:-1200}
scenario_limit=${FOREIGN_SCENARIO_LIMIT:-180}
# The VMs emulate a whole machine: Zero in the MIPS one interprets every
# bytecode under emulation, about 15 s a scenario on a free core. Per
# machine: how many VMs share its scenarios (one processor each), the
# seconds to the boot marker, for a scenario's JVM in the guest, without a
# line of the suite, in all.
declare -A vm_shares=([i386]=1 [mipsel]=${FOREIGN_MIPSEL_VMS:-1})
# The progress watch does the real work: a scenario's line within the quiet
# limit, which is above a scenario's limit (a killed scenario prints its
# line, then runs once more). The totals are backstops, well above the pace
# of a machine at a load of 20: the MIPS suite took 521, 752 and 1266 s at
# loads of about 4, 6 and 10, some 125 s more per unit of load.
declare -A vm_boot=([i386]=240 [mipsel]=240)
declare -A vm_scenario=([i386]=450 [mipsel]=600)
declare -A vm_quiet=([i386]=600 [mipsel]=780)
declare -A vm_limit=([i386]=${FOREIGN_I386_TIMEOUT:-2700} [mipsel]=${FOREIGN_MIPSEL_TIMEOUT:-3600})
vm_tries=${FOREIGN_VM_TRIES:-3}
# The JVMs under qemu-user: each target's Debian architecture, emulator,
# Debian release when not this machine's, and JDK when not 17 (Debian 12 has
# no riscv64 port; Debian 13's first JDK is 21).
declare -A user_arch=([s390x]=s390x [aarch64]=arm64 [armhf]=armhf [ppc64el]=ppc64el [riscv64]=riscv64
  [mips64el]=mips64el)
declare -A user_qemu=([s390x]=qemu-s390x [aarch64]=qemu-aarch64 [armhf]=qemu-arm [ppc64el]=qemu-ppc64le
  [riscv64]=qemu-riscv64 [mips64el]=qemu-mips64el)
declare -A user_suite=([riscv64]=trixie)
declare -A user_jdk=([riscv64]=21)
# The targets whose preset's test build runs the fake-JNIEnv suites for
# their class: 32-bit little-endian with signed char (i386; mipsel is the
# same), with unsigned char (armhf), 64-bit big-endian (s390x), 64-bit
# little-endian with unsigned char (aarch64; ppc64el and riscv64 are the
# same). mips64el is the host's class.
declare -A abi_class_preset=([i386]=linux-i386 [armhf]=linux-armhf [s390x]=linux-s390x
  [aarch64]=linux-aarch64)
root=$(pwd)

# The test classes (Java 17 bytecode) and the host's test natives, from the
# host's test build.
echo "--- host: test classes"
cmake --preset host -B build/foreign/host >/dev/null
cmake --build build/foreign/host --target zindle_jvm_classes zindle_jvm_natives -- -j2 >/dev/null
classes=$root/build/foreign/host/tests/jvm/classes
# The reference loader and its probe, for Java 8 as the loader ships.
loader_classes=$root/build/foreign/loader-classes
rm -rf "$loader_classes"
/usr/lib/jvm/java-17-openjdk-amd64/bin/javac --release 8 -Xlint:all,-options -Werror -d "$loader_classes" \
  loader/src/main/java/korvane/zindle/natives/*.java \
  tests/foreign/loader-probe/LoaderProbe.java

# shipped_libs PRESET: the folder of the preset's shipped libraries, built.
shipped_libs() {
  natives_build "$1" "$root/build/foreign/$1.build.log" || return 1
  echo "$root/$(natives_build_dir "$1")/lib"
}

# jvm_libs TARGET PRESET: makes build/foreign/TARGET/libs, what the target's
# JVM suite loads, and prints its path: the shipped libraries, with the
# test natives beside them (which bind only what the common library
# exports). The test natives come from the class's test build, the host's
# for Zero, or else a test build of the preset that makes only them.
jvm_libs() {
  local target=$1 preset=$2 shipped build dir=$root/build/foreign/$1/libs log
  shipped=$(shipped_libs "$preset") || return 1
  if [ -n "${abi_class_preset[$target]:-}" ]; then
    build=$root/build/$preset
  elif [ "$preset" = host ]; then
    build=$root/build/foreign/host
  else
    build=$root/build/foreign/$preset-jvm
    log=$build.log
    if ! { cmake --preset "$preset" -B "$build" -DCMAKE_BUILD_TYPE=Release &&
        cmake --build "$build" --target zindle_jvm_natives -- -j2; } >"$log" 2>&1; then
      cat "$log" >&2
      return 1
    fi
  fi
  rm -rf "$dir" && mkdir -p "$dir" &&
    cp -P "$build"/lib/*.so "$dir/" && cp "$shipped"/lib*.so.0 "$dir/" || return 1
  echo "$dir"
}

# class_tests TARGET: when TARGET stands for its ABI class, builds its
# preset's tests and runs them.
class_tests() {
  local preset=${abi_class_preset[$1]:-} log
  [ -n "$preset" ] || return 0
  log=$root/build/foreign/$preset.ctest.log
  echo "--- $1: the fake-JNIEnv suites of its class (preset $preset)"
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" >/dev/null || return 1
  if ctest --preset "$preset" >"$log" 2>&1; then
    tail -n 3 "$log"
  else
    cat "$log"
    return 1
  fi
}

# armv6_tests TARGET: for armhf, its shipped libraries on an ARMv6 processor,
# the Raspberry Pi 1's (tests/armv6/run.sh, under qemu-arm -cpu arm1176).
armv6_tests() {
  local log=$root/build/foreign/armv6.log
  [ "$1" = armhf ] || return 0
  echo "--- $1: the shipped libraries on an ARMv6 processor (tests/armv6/run.sh)"
  if bash tests/armv6/run.sh "$root/$(natives_build_dir linux-armhf)/lib" "$root/build/foreign/armv6" >"$log" 2>&1; then
    tail -n 1 "$log"
  else
    cat "$log"
    return 1
  fi
}

# run_suite NAME LIBS JAVA_WORDS [--jvm-opt OPTION]...: the suite in one JVM.
run_suite() {
  local name=$1 lib_dir=$2 java=$3
  shift 3
  (cd build/foreign && timeout --kill-after=10 "$limit" sh "$root/tests/jvm/run-suite.sh" --java "$java" --libs "$lib_dir" \
    --classes "$classes" --junit /usr/share/java --limit "$scenario_limit" --tries 2 "$@") 2>&1 |
    tee "build/foreign/$name.log"
  local status=${PIPESTATUS[0]}
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "jvm suite: failed: $name not done after $limit s, killed" | tee -a "build/foreign/$name.log"
  fi
  return "$status"
}

# target_classifier PRESET: the natives JAR's classifier built by PRESET.
target_classifier() {
  local classifier
  for classifier in "${natives_classifiers[@]}"; do
    [ "${natives_preset[$classifier]}" != "$1" ] || { echo "$classifier"; return 0; }
  done
  return 1
}

# loader_target TARGET PRESET LIBS JAVA_WORDS: the reference loader probe in
# the target's JVM, under -Xcheck:jni, judged by loader_verdict.
loader_target() {
  local run=$root/build/foreign/$1/loader.run log=$root/build/foreign/$1/loader.log status=0 problems=()
  rm -rf "$run" && mkdir -p "$run"
  # shellcheck disable=SC2086 # JAVA_WORDS: an emulator, its options, the java
  (cd "$run" && timeout --kill-after=10 "$scenario_limit" $4 -Xcheck:jni \
    -cp "$loader_classes:$classes/fixtures" -Dkorvane.zindle.natives.extractTo="$run/extracted" \
    LoaderProbe "$3") >"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || problems+=("the JVM ended with status $status")
  ! compgen -G "$run/hs_err*" >/dev/null || problems+=("the JVM crashed")
  loader_verdict "$1" "$2" "$3" "$log" "${problems[@]}"
}

# loader_verdict TARGET PRESET LIBS LOG [PROBLEM]...: judges the probe's
# output LOG: the JVM's os.arch must resolve the classifier of PRESET's
# natives JAR, load() without that JAR must ask for it, and load() from LIBS
# must load the libraries there, their load hooks finding the managed
# classes; no crash, no JNI complaint. Appends LOG and the verdict to
# build/foreign/TARGET.log, where a failure ends in a "jvm suite: failed:"
# line with the PROBLEMs found before and these; fails then.
loader_verdict() {
  local target=$1 classifier from=$3 log=$4
  classifier=$(target_classifier "$2")
  shift 4
  grep -Fxq "classifier: $classifier" "$log" || set -- "$@" "os.arch did not resolve $classifier"
  grep -Fq "load: refused: zindle: no natives for $classifier on the class path" "$log" ||
    set -- "$@" "load() did not ask for the $classifier natives JAR"
  grep -Fxq "load from $from: loaded from $from" "$log" || set -- "$@" "load() did not load the libraries from $from"
  ! grep -Eiq "$jvm_complaints" "$log" ||
    set -- "$@" "the JVM crashed or complained"
  {
    echo "--- the reference loader in this JVM (log: $log)"
    cat "$log"
    if [ $# -eq 0 ]; then
      echo "loader: $classifier resolved, its libraries loaded"
    else
      echo "jvm suite: failed: the reference loader: $(printf '%s; ' "$@" | sed 's/; $//')"
    fi
  } | tee -a "$root/build/foreign/$target.log"
  [ $# -eq 0 ]
}

# vm_suite TARGET: the suite in TARGET's VMs, vm_shares of them at once,
# each running its share of the scenarios. Each VM's console goes to
# build/foreign/TARGET.vmI.log; TARGET.log gets them all and one closing
# line for the whole suite.
vm_suite() {
  local target=$1 dir=$root/build/foreign/$1 n=${vm_shares[$1]} i kernel status=0 vm_status
  local passed=0 failed="" jvm="" line
  kernel=$(echo "$dir"/kernel/boot/vmlinuz-*)
  for ((i = 0; i < n; i++)); do
    job_start "$dir.vm$i.status" vm_run "$target" "$kernel" "$dir/vm/initrd.gz" "$dir/vm/root.img" \
      "$dir.vm$i.log" "${vm_boot[$target]}" "${vm_quiet[$target]}" "${vm_limit[$target]}" "$vm_tries" \
      "zindle.shard=$i/$n" "zindle.limit=${vm_scenario[$target]}" >"$dir.vm$i.watch" 2>&1
  done
  wait || true
  for ((i = 0; i < n; i++)); do
    vm_status=$(job_result "$dir.vm$i.status")
    [ "$vm_status" = 0 ] || { status=1; echo "VM $((i + 1)) of $n: vm_run ended with status $vm_status" >>"$dir.vm$i.watch"; }
  done
  {
    for ((i = 0; i < n; i++)); do
      echo "=== VM $((i + 1)) of $n, console $dir.vm$i.log"
      cat "$dir.vm$i.log" 2>/dev/null || true
      cat "$dir.vm$i.watch"
      line=$(sed -n 's/^jvm suite: //p' "$dir.vm$i.log" 2>/dev/null | tail -n1)
      case $line in
        [0-9]*" scenarios passed on "*)
          passed=$((passed + ${line%% *})) jvm=${line#* scenarios passed on } ;;
        failed:*)
          failed+=" ${line#failed: }" ;;
        *)
          failed+=" [VM $((i + 1)) of $n: $(grep -h 'FAILED: ' "$dir.vm$i.watch" | sed 's/.*FAILED: //' | tail -n1)]" ;;
      esac
    done
    if [ -n "$failed" ]; then
      echo "jvm suite: failed:$failed"
    else
      echo "jvm suite: $passed scenarios passed on $jvm$([ "$n" -eq 1 ] || echo ", in $n VMs")"
    fi
  } >"$dir.log"
  [ -z "$failed" ] && [ "$status" -eq 0 ] || return 1
  # The first VM ran the reference loader probe after its share.
  local problems=()
  sed -n 's/^loader probe: //p' "$dir.vm0.log" >"$dir/loader.log"
  grep -Fxq 'exit status 0' "$dir/loader.log" || problems+=("the probe's JVM did not exit with status 0")
  loader_verdict "$target" "linux-$target" /zindle/lib "$dir/loader.log" "${problems[@]}" >/dev/null
}

# prepare_target TARGET: builds the target's preset and runs its own tests,
# then unpacks its JVM (and makes its VM's disks).
prepare_target() {
  local target=$1 sysroot=$root/build/foreign/$1/root kernel_root vm flavour libs
  case $target in
    s390x | aarch64 | armhf | ppc64el | riscv64 | mips64el)
      class_tests "$target" && jvm_libs "$target" "linux-$target" >/dev/null && armv6_tests "$target" &&
        FOREIGN_SUITE=${user_suite[$target]:-} foreign_sysroot "${user_arch[$target]}" "$sysroot" \
          "openjdk-${user_jdk[$target]:-17}-jre-headless"
      ;;
    zero)
      # Installing the Zero package would upgrade this machine's JDK: both
      # packages of one version are unpacked instead.
      jvm_libs zero host >/dev/null &&
        foreign_packages amd64 "$sysroot" openjdk-17-jre-headless openjdk-17-jre-zero
      ;;
    armel)
      # Its own script fetches its JVM.
      ;;
    macos-arm64)
      # The shipped dylibs, the test natives in this row's own build, and
      # aarch64's JVM (unpacked once for both rows).
      local build=$root/build/foreign/macos-arm64-jvm
      shipped_libs macos-arm64 >/dev/null &&
        { { cmake --preset macos-arm64 -B "$build" -DCMAKE_BUILD_TYPE=Release &&
              cmake --build "$build" --target zindle_jvm_natives -- -j2; } >"$build.log" 2>&1 ||
            { cat "$build.log" >&2; false; }; } &&
        foreign_sysroot arm64 "$root/build/foreign/aarch64/root" openjdk-17-jre-headless
      ;;
    mips32)
      libs=$(shipped_libs linux-mips32) && bash tests/foreign/mips-zero.sh --prepare "$libs" "$root/build/foreign/mips32"
      ;;
    i386 | mipsel)
      flavour=686
      [ "$target" = i386 ] || flavour=4kc-malta
      kernel_root=$root/build/foreign/$target/kernel
      vm=$root/build/foreign/$target/vm
      mkdir -p "$vm"
      class_tests "$target" && libs=$(jvm_libs "$target" "linux-$target") &&
        foreign_sysroot "$target" "$sysroot" openjdk-17-jre-headless busybox-static &&
        foreign_packages "$target" "$kernel_root" "linux-image-$flavour+" &&
        vm_initrd "$kernel_root" "$sysroot/bin/busybox" "$vm/initrd.gz" &&
        vm_image "$sysroot" "$libs" "$classes" "$loader_classes" "$root/tests/jvm" "$vm/root.img" \
          --java "/usr/lib/jvm/java-17-openjdk-$target/bin/java" --libs /zindle/lib \
          --classes /zindle/classes --junit /usr/share/java --runner lean
      ;;
    *)
      echo "unknown target: $target (i386, s390x, mipsel, aarch64, macos-arm64, armhf, ppc64el, riscv64, mips64el, mips32, zero, armel)"
      return 1
      ;;
  esac
}

# suite_target TARGET: the suite in the target's JVM; its output goes to
# build/foreign/TARGET.log, its wall time in seconds to TARGET.time.
suite_target() {
  local target=$1 sysroot=$root/build/foreign/$1/root start=$SECONDS status=0
  # The JVM and the preset of its libraries, for the loader probe after the
  # scenarios (the VMs run it themselves).
  local java="" preset=linux-$target libs=$root/build/foreign/$1/libs
  progress "$target: the JVM's scenarios started"
  case $target in
    s390x | aarch64 | armhf | ppc64el | riscv64 | mips64el)
      java="${user_qemu[$target]} -L $sysroot $sysroot/usr/lib/jvm/java-${user_jdk[$target]:-17}-openjdk-${user_arch[$target]}/bin/java"
      run_suite "$target" "$libs" "$java" --runner lean || status=$?
      ;;
    zero)
      java="$sysroot/usr/lib/jvm/java-17-openjdk-amd64/bin/java -zero" preset=host
      run_suite zero "$libs" "$java" || status=$?
      ;;
    armel)
      # The armhf JVM, when this run unpacked it, is tried too.
      local armhf=() line
      [ ! -f "$root/build/foreign/armhf/root/.request" ] || armhf=("$root/build/foreign/armhf/root")
      timeout --kill-after=10 "$limit" bash "$root/tests/foreign/loader_arm.sh" "$root/build/foreign/armel" \
        "${armhf[@]}" 2>&1 | tee "build/foreign/armel.log" || status=$?
      line=$(sed -n 's/^loader arm: /jvm suite: /p' "build/foreign/armel.log" | tail -n1)
      echo "$line" >>"build/foreign/armel.log"
      ;;
    i386 | mipsel)
      vm_suite "$target" || status=$?
      ;;
    macos-arm64)
      # The reference loader resolves the JVM's own platform (linux-aarch_64), run by aarch64's row.
      timeout --kill-after=10 "$limit" bash "$root/tests/macho/run.sh" --arm64 "$root/build/foreign/aarch64/root" \
        --shipped "$root/$(natives_build_dir macos-arm64)/lib" "$root/build/foreign/macos-arm64-jvm/lib" 2>&1 |
        tee build/foreign/macos-arm64.log || status=$?
      sed -n 's/^macos-arm64 dylibs in the JVM: /jvm suite: /p' build/foreign/macos-arm64.log | tail -n1 >>build/foreign/macos-arm64.log
      ;;
    mips32)
      java=$(bash tests/foreign/mips-zero.sh --java "$root/build/foreign/mips32")
      (cd build/foreign && timeout --kill-after=10 "$limit" bash "$root/tests/foreign/mips-zero.sh" --suite \
        "$root/build/foreign/mips32" "$classes" "$scenario_limit") 2>&1 | tee build/foreign/mips32.log || status=$?
      ;;
  esac
  [ -z "$java" ] || [ "$status" -ne 0 ] || loader_target "$target" "$preset" "$libs" "$java" || status=1
  echo $((SECONDS - start)) >"$root/build/foreign/$target.time"
  if [ "$status" -eq 0 ]; then
    progress "$target: the JVM's scenarios passed in $((SECONDS - start)) s"
  else
    progress "$target: the JVM's scenarios FAILED in $((SECONDS - start)) s (log: build/foreign/$target.log)"
  fi
  return "$status"
}

mkdir -p build/foreign
declare -A prepare_s=()
vms=()
failed=()
ready=()
for target in "${targets[@]}"; do
  echo "--- $target: build, JVM"
  progress "$target: build and JVM preparation started"
  start=$SECONDS
  rm -f "build/foreign/$target".{log,time} "build/foreign/$target".vm*
  if prepare_target "$target"; then
    progress "$target: build and JVM ready in $((SECONDS - start)) s"
    ready+=("$target")
    # A system VM takes one core for a long time: it runs in the background
    # from now on, while the others are prepared and run here.
    case $target in
      i386 | mipsel)
        echo "--- $target: suite in ${vm_shares[$target]} VM(s), in the background (consoles in build/foreign/$target.vm*.log)"
        job_start "build/foreign/$target.status" suite_target "$target"
        vms+=("$target")
        ;;
    esac
  else
    progress "$target: build or JVM preparation FAILED in $((SECONDS - start)) s"
    failed+=("$target")
    echo "jvm suite: failed: the preparation (the preset's build or tests, the JVM's download, the VM's disks)" \
      >"build/foreign/$target.log"
  fi
  prepare_s[$target]=$((SECONDS - start))
done
for target in "${ready[@]}"; do
  case $target in
    i386 | mipsel) ;;
    *)
      echo "--- $target: suite"
      suite_target "$target" || failed+=("$target")
      ;;
  esac
done
# Each VM suite's status is in its file, whatever became of its pid since.
wait || true
for target in "${vms[@]}"; do
  status=$(job_result "build/foreign/$target.status")
  echo "--- $target: VMs (consoles in build/foreign/$target.log), status $status"
  grep -E '^(=== VM|zindle-guest: [0-9]|PASS |FAIL |TIMEOUT |jvm suite|loader: |i386 VM|mipsel VM)' \
    "build/foreign/$target.log" 2>/dev/null || true
  if [ "$status" != 0 ]; then
    failed+=("$target")
    echo "FAILED $target: its VM suite (suite_target $target) ended with status $status" |
      tee -a "build/foreign/$target.log"
    tail -n 80 "build/foreign/$target.log" 2>/dev/null || true
  fi
done

echo "--- foreign JVMs"
for target in "${targets[@]}"; do
  result=$(sed -n 's/^jvm suite: //p' "build/foreign/$target.log" 2>/dev/null | tail -n1)
  case " ${failed[*]} " in *" $target "*) result="FAILED${result:+: $result}" ;; esac
  printf '%-11s build and JVM %4s s, suite %4s s: %s\n' "$target" "${prepare_s[$target]}" \
    "$(cat "build/foreign/$target.time" 2>/dev/null || echo -)" "$result"
done
for target in "${failed[@]}"; do
  echo "FAILED $target: $(sed -n 's/^jvm suite: //p' "build/foreign/$target.log" 2>/dev/null | tail -n1 |
    cut -c1-300) (log: build/foreign/$target.log)"
done
echo "foreign jvms: $((${#targets[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]

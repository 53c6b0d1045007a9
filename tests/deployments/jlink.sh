#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A jlink image (JDK 11, 17, 25 and the newest, each JDK's own jlink and
# jmods; JDK 8 has none) of the application module (jlink/app), the
# loader's module, the natives module (korvane.zindle.natives.linux.x86_64)
# and the managed library as a named module (its classes with
# jlink/managed/module-info.java: jlink takes no automatic module), started
# from the image's bin/java with -m under -Xcheck:jni. Nothing requires the
# natives module, so -m leaves it unresolved: the loader reads it from the
# image (jrt:/MODULE/...); run again with --add-modules it is resolved and
# read through its class loader. On JDK 24 and later native access is
# granted to the loader's module (which calls System.load) and the managed
# library's (whose native methods are bound).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
# shellcheck source=scripts/jdks.sh
source "$(dirname "$0")/../../scripts/jdks.sh"
here=$(cd "$(dirname "$0")/jlink" && pwd)

classifier=linux-x86_64
natives=$(deploy_natives "$classifier")
natives_module=$(natives_module "$classifier")
managed_module=korvane.zindle.managed
app_module=korvane.zindle.deploy
jdk17=$(deploy_jdk 17)

# The modules, built once on JDK 17 for Java 9: the managed library's
# classes with a descriptor compiled against them, and the application.
managed=$deploy_work/managed
mkdir -p "$managed"
(cd "$managed" && unzip -q "$deploy_managed") || { fail "cannot unpack $deploy_managed"; deploy_end; }
"$jdk17/bin/javac" --release 9 -Xlint:all -Werror -encoding UTF-8 -d "$deploy_work/managed-descriptor" \
  --patch-module "$managed_module=$managed" "$here/managed/module-info.java" ||
  { fail "the managed library's descriptor does not compile"; deploy_end; }
cp "$deploy_work/managed-descriptor/module-info.class" "$managed/"
managed_jar=$deploy_work/zindle-managed.jar
"$jdk17/bin/jar" --create --file "$managed_jar" -C "$managed" . || { fail "the managed library's JAR"; deploy_end; }
"$jdk17/bin/javac" --release 9 -Xlint:all -Werror -encoding UTF-8 -d "$deploy_work/app" \
  --module-path "$deploy_loader:$managed_jar" "$here/app/module-info.java" \
  "$deploy_app/korvane/zindle/deploy/UseNatives.java" || { fail "the application does not compile"; deploy_end; }
app_jar=$deploy_work/deploy-app.jar
"$jdk17/bin/jar" --create --file "$app_jar" -C "$deploy_work/app" . || { fail "the application's JAR"; deploy_end; }
main=$app_module/korvane.zindle.deploy.UseNatives
expected_modules=$(printf '%s\n' java.base "$app_module" "$loader_module" "$managed_module" "$natives_module" |
  LC_ALL=C sort)

for major in "${deploy_majors[@]}"; do
  if [ "$major" = 8 ]; then
    not_applicable 8 "no jlink nor modules (JDK 9 and later)"
    continue
  fi
  home=$(deploy_jdk "$major")
  if [ ! -d "$home/jmods" ]; then
    not_applicable "$major" "its JDK package ships no jmods/ ($home), which jlink links from"
    continue
  fi
  image=$deploy_work/image-$major
  log=$deploy_logs/$major-jlink.log
  if ! timeout --kill-after=10 180 "$home/bin/jlink" --module-path "$home/jmods:$app_jar:$deploy_loader:$managed_jar:$natives" \
      --add-modules "$app_module,$natives_module" --output "$image" >"$log" 2>&1; then
    fail "JDK $major: jlink failed (log: $log): $(head -n 3 "$log" | tr '\n' ' ')"
    continue
  fi
  # A newer Debian's image starts, as its JDK does, through its sysroot's C library.
  [ ! -d "$home/bin.elf" ] || jdk_loader_scripts "$(cd "$home/../../../.." && pwd)" "$image" ||
    { fail "JDK $major: the image's loader scripts"; continue; }
  java=$image/bin/java
  listed=$("$java" --list-modules 2>&1 | sed 's/@.*//' | LC_ALL=C sort)
  if [ "$listed" != "$expected_modules" ]; then
    fail "JDK $major: the image holds $(echo "$listed" | tr '\n' ' '), not $(echo "$expected_modules" | tr '\n' ' ')"
    continue
  fi
  echo "JDK $major: jlink linked $(echo "$listed" | tr '\n' ' ')($(du -sm "$image" | cut -f1) MB)"
  granted=()
  [ "$major" -lt 24 ] || granted=(--enable-native-access="$loader_module,$managed_module")
  for added in "" "$natives_module"; do
    name="image"
    args=()
    [ -z "$added" ] || { name="image, --add-modules $added"; args=(--add-modules "$added"); }
    log=$deploy_logs/$major-${added:-unresolved}.log
    status=0
    deploy_java "$log" "$java" "${granted[@]}" "${args[@]}" -m "$main" || status=$?
    deploy_expect_used "JDK $major: $name" "$log" "$java" "$status"
  done
  # Debian 13's java.base.jmod holds an unstripped libjvm.so: its image is 0.8 GB.
  rm -rf "$image"
done
deploy_end

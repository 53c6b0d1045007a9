#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The natives on the module path (JDK 11, 17, 25 and the newest; JDK 8 has
# no module system). The natives JAR is a named module
# (korvane.zindle.natives.linux.x86_64) that nothing requires: the loader
# reads it from jdk.module.path when the JVM did not resolve it, through its
# class loader when --add-modules resolved it. Runs, each on every JDK:
#   unresolved        application and managed library on the class path,
#                     loader and natives JAR on the module path
#   unresolved folder the same, the module path a folder of the two JARs
#   resolved          the same with --add-modules the natives module
#   modular           the application a named module (module-path/
#                     module-info.java) started with -m, the managed library
#                     an automatic module; natives unresolved, then resolved
#   modular lookup    the same, loading through the application's lookup
#                     (the loader still calls System.load: one class loader)
#   absent            no natives JAR: refused, the message naming the
#                     --add-modules that the resolved run passes
# On JDK 24 and later, System.load and the binding of native methods ask for
# native access: each run grants it with --enable-native-access to the
# loader's module (which calls System.load) and the managed library's
# (ALL-UNNAMED on the class path), and runs once more without it: the JVM
# warns, naming each.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
here=$(cd "$(dirname "$0")/module-path" && pwd)

classifier=linux-x86_64
natives=$(deploy_natives "$classifier")
natives_module=$(natives_module "$classifier")
app_module=korvane.zindle.deploy
jdk17=$(deploy_jdk 17)

# The applications, built once on JDK 17: for the class path (Java 8 API),
# and as a module (Java 9).
classes=$deploy_work/classes
"$jdk17/bin/javac" --release 8 -Xlint:all,-options -Werror -encoding UTF-8 -d "$classes" \
  -cp "$deploy_loader:$deploy_managed" "$deploy_app/korvane/zindle/deploy/UseNatives.java" ||
  { fail "the class-path application does not compile"; deploy_end; }
modular=$deploy_work/modular
"$jdk17/bin/javac" --release 9 -Xlint:all,-requires-automatic -Werror -encoding UTF-8 -d "$modular" \
  --module-path "$deploy_loader:$deploy_managed" "$here/module-info.java" \
  "$deploy_app/korvane/zindle/deploy/UseNatives.java" "$here/korvane/zindle/deploy/modular/ByLookup.java" ||
  { fail "the modular application does not compile"; deploy_end; }
app_jar=$deploy_work/deploy-app.jar
"$jdk17/bin/jar" --create --file "$app_jar" -C "$modular" . || { fail "the application's JAR"; deploy_end; }
folder=$deploy_work/modules
mkdir -p "$folder"
cp "$deploy_loader" "$natives" "$folder/"

# The runs: name | class path | module path | --add-modules | what to start |
# the modules that need native access on JDK 24 and later: the one that calls
# System.load (the loader's: every module of the module path is in the
# application class loader, so a lookup changes nothing) and the managed
# library's, whose native methods are bound (ALL-UNNAMED on the class path).
plain=korvane.zindle.deploy.UseNatives
modules=$app_jar:$deploy_loader:$deploy_managed:$natives
runs=(
  "unresolved|$classes:$deploy_managed|$deploy_loader:$natives|$loader_module|$plain|$loader_module,ALL-UNNAMED"
  "unresolved folder|$classes:$deploy_managed|$folder|$loader_module|$plain|$loader_module,ALL-UNNAMED"
  "resolved|$classes:$deploy_managed|$deploy_loader:$natives|$loader_module,$natives_module|$plain|$loader_module,ALL-UNNAMED"
  "modular||$modules||-m $app_module/$plain|$loader_module,zindle.managed"
  "modular resolved||$modules|$natives_module|-m $app_module/$plain|$loader_module,zindle.managed"
  "modular lookup||$modules||-m $app_module/korvane.zindle.deploy.modular.ByLookup|$loader_module,zindle.managed"
)

# run_args CLASS_PATH MODULE_PATH ADD_MODULES START: the JVM's arguments, one a line.
run_args() {
  [ -z "$1" ] || printf '%s\n' -cp "$1"
  printf '%s\n' --module-path "$2"
  [ -z "$3" ] || printf '%s\n' --add-modules "$3"
  # shellcheck disable=SC2086 # "-m MODULE/CLASS" is two words
  printf '%s\n' $4
}

for major in "${deploy_majors[@]}"; do
  if [ "$major" = 8 ]; then
    not_applicable 8 "no module system (JDK 9 and later)"
    continue
  fi
  java=$(deploy_jdk "$major")/bin/java
  # System.load is restricted on JDK 24 and later.
  access=0
  [ "$major" -lt 24 ] || access=1
  for row in "${runs[@]}"; do
    IFS='|' read -r name cp path add start access_for <<<"$row"
    mapfile -t args < <(run_args "$cp" "$path" "$add" "$start")
    log=$deploy_logs/$major-${name// /-}.log
    granted=()
    [ "$access" = 0 ] || granted=(--enable-native-access="$access_for")
    status=0
    deploy_java "$log" "$java" "${granted[@]}" "${args[@]}" || status=$?
    deploy_expect_used "JDK $major: $name" "$log" "$java" "$status"
    [ "$access" = 1 ] || continue
    # Without the grant the JVM warns, naming each of those modules.
    log=$deploy_logs/$major-${name// /-}-no-access.log
    status=0
    deploy_java "$log" "$java" "${args[@]}" || status=$?
    missing=""
    for module in ${access_for//,/ }; do
      grep -q -- "Use --enable-native-access=$module to avoid" "$log" || missing+=" $module"
    done
    if [ "$status" -eq 0 ] && [ -z "$missing" ]; then
      echo "JDK $major: $name: without --enable-native-access=$access_for the JVM warns, naming each"
    else
      fail "JDK $major: $name without --enable-native-access: exit $status, no warning naming${missing:- the modules} (log: $log)"
    fi
  done
  # No natives JAR: refused, naming the --add-modules that the resolved run passed.
  log=$deploy_logs/$major-absent.log
  status=0
  deploy_java "$log" "$java" -cp "$classes:$deploy_managed" --module-path "$deploy_loader" \
    --add-modules "$loader_module" "$plain" || status=$?
  if [ "$status" -eq 3 ] && grep -q "^refused: .*--add-modules $natives_module\b" "$log"; then
    echo "JDK $major: absent: refused, naming --add-modules $natives_module"
  else
    fail "JDK $major: absent: exit $status, no refusal naming --add-modules $natives_module (log: $log)"
  fi
done
deploy_end

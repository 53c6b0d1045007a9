#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Native access on JDK 24 and later: System.load is a restricted method.
# The application as a plain JAR whose manifest names its Main-Class, the
# loader, the managed library and this platform's natives JAR (Class-Path,
# beside it) and grants native access (Enable-Native-Access: ALL-UNNAMED),
# which the JVM reads only for java -jar. Denied, the loader's message must
# say what to enable and how; granted on the command line or by the
# manifest, the natives load with no warning; with neither and the JDK's
# defaults, the JVM's warning about the restricted method must show, and
# only it.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

# The JAR, with JDK 17's tools for Java 8 (the application's floor).
jdk17=$(deploy_jdk 17)
app=$deploy_work/app
mkdir -p "$app/classes"
cp "$deploy_loader" "$app/loader.jar"
cp "$deploy_managed" "$app/managed.jar"
cp "$(deploy_natives linux-x86_64)" "$app/natives.jar"
"$jdk17/bin/javac" --release 8 -Xlint:all,-options -Werror -encoding UTF-8 -d "$app/classes" \
  -cp "$app/loader.jar:$app/managed.jar" "$deploy_app/korvane/zindle/deploy/UseNatives.java" ||
  { fail "the application does not compile"; deploy_end; }
printf '%s\n' 'Main-Class: korvane.zindle.deploy.UseNatives' 'Class-Path: loader.jar managed.jar natives.jar' \
  'Enable-Native-Access: ALL-UNNAMED' >"$app/manifest"
"$jdk17/bin/jar" --create --file "$app/app.jar" --manifest "$app/manifest" -C "$app/classes" . ||
  { fail "the application's JAR cannot be made"; deploy_end; }
main=korvane.zindle.deploy.UseNatives

# JDK 25's warning for System.load from the class path without a grant.
restricted='^WARNING: (A restricted method in java\.lang\.System has been called|java\.lang\.System::load has been called by korvane\.zindle\.natives\.NativeLoader in an unnamed module|Use --enable-native-access=ALL-UNNAMED to avoid a warning for callers in this module|Restricted methods will be blocked in a future release unless native access is enabled)'
denied='native access is not enabled for the class path (ALL-UNNAMED). Enable it with --enable-native-access=ALL-UNNAMED on the java command line, or with Enable-Native-Access: ALL-UNNAMED in the main manifest of an executable JAR (java -jar)'

# name | what must happen (used, refused, warned) | the java options
runs=(
  "denied, no grant|refused|--illegal-native-access=deny -cp $app/app.jar $main"
  "granted on the command line|used|--enable-native-access=ALL-UNNAMED -cp $app/app.jar $main"
  "granted by the JAR's manifest (java -jar)|used|-jar $app/app.jar"
  "granted by the JAR's manifest, denied otherwise|used|--illegal-native-access=deny -jar $app/app.jar"
  "no grant, the JDK's defaults|warned|-cp $app/app.jar $main"
)
for major in "${deploy_majors[@]}"; do
  if [ "$major" -lt 24 ]; then
    not_applicable "$major" "native access is asked for from JDK 24"
    continue
  fi
  java=$(deploy_jdk "$major")/bin/java
  number=0
  for run in "${runs[@]}"; do
    IFS='|' read -r name expect options <<<"$run"
    number=$((number + 1))
    log=$deploy_logs/jdk$major-$number.log
    status=0
    # shellcheck disable=SC2086 # the options are a word list without spaces
    deploy_java "$log" "$java" $options || status=$?
    case $expect in
      used) deploy_expect_used "JDK $major, $name" "$log" "$java" "$status" ;;
      refused)
        complaints=$(deploy_complaints "$log" "$java")
        if [ "$status" -ne 3 ] || ! grep -q "^refused: zindle: cannot load .*$(sed 's/[].[*^$]/\\&/g' <<<"$denied")" "$log"; then
          fail "JDK $major, $name: exit $status, not the loader's refusal naming the grant: $(head -n 3 "$log" | tr '\n' ' ')"
        elif [ -n "$complaints" ]; then
          fail "JDK $major, $name: JVM warnings: $(echo "$complaints" | head -n 5 | tr '\n' ' ')"
        else
          echo "JDK $major, $name: refused with the loader's message (exit 3): ...${denied%% on the java*}"
        fi
        ;;
      warned)
        if ! grep -q '^WARNING: java\.lang\.System::load has been called by korvane\.zindle\.natives\.NativeLoader' "$log"; then
          fail "JDK $major, $name: no warning of the restricted method System.load: $(head -n 3 "$log" | tr '\n' ' ')"
        elif deploy_expect_used "JDK $major, $name" "$log" "$java" "$status" "$restricted" >/dev/null; then
          echo "JDK $major, $name: used the natives, with the JVM's warning of the restricted method and no other"
        fi
        ;;
    esac
  done
done
deploy_end

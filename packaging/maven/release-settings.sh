# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# The publisher's settings (packaging/release.properties, each overridden by
# ZINDLE_RELEASE_KEY in the environment) and the POM elements made of them.
# Shared by scripts/maven-repo.sh and scripts/release.sh.

release_properties=$(dirname "${BASH_SOURCE[0]}")/../release.properties
# The settings that the release needs, in the order they are asked for.
release_required=(url scm.url scm.connection developer.name developer.email group)
# The year the project began: the POMs' inceptionYear.
release_inception_year=2026

# release_env_name KEY: the environment variable that overrides KEY.
release_env_name() {
  local name=${1//./_}
  echo "ZINDLE_RELEASE_${name^^}"
}

# release_setting KEY: its value, from the environment or the file; empty
# when unset in both.
release_setting() {
  local env value
  env=$(release_env_name "$1")
  if [ -n "${!env:-}" ]; then
    printf '%s\n' "${!env}"
    return
  fi
  value=$(sed -n "s/^[[:space:]]*${1//./\\.}[[:space:]]*=[[:space:]]*//p" "$release_properties" | tail -n 1)
  value=${value%"${value##*[![:space:]]}"}
  if [ -z "$value" ] && [ "$1" = group ]; then value=korvane.zindle; fi
  printf '%s\n' "$value"
}

# release_unset: the settings that are unset, one a line.
release_unset() {
  local key
  for key in "${release_required[@]}"; do
    [ -n "$(release_setting "$key")" ] || echo "$key"
  done
}

# xml_text TEXT: TEXT escaped for an XML element.
xml_text() {
  local text=${1//&/&amp;}
  text=${text//</&lt;}
  printf '%s' "${text//>/&gt;}"
}

# release_pom_metadata: the POM elements that Maven Central asks for beyond
# name and description, from the settings; an element whose settings are
# unset is left out (a local repository does not need it).
release_pom_metadata() {
  local url scm_url scm_connection dev_name dev_email
  url=$(xml_text "$(release_setting url)")
  scm_url=$(xml_text "$(release_setting scm.url)")
  scm_connection=$(xml_text "$(release_setting scm.connection)")
  dev_name=$(xml_text "$(release_setting developer.name)")
  dev_email=$(xml_text "$(release_setting developer.email)")
  [ -z "$url" ] || echo "  <url>$url</url>"
  echo "  <inceptionYear>$release_inception_year</inceptionYear>"
  cat <<XML
  <licenses>
    <license>
      <name>Apache-2.0</name>
      <url>https://www.apache.org/licenses/LICENSE-2.0.txt</url>
      <distribution>repo</distribution>
    </license>
  </licenses>
XML
  if [ -n "$dev_name$dev_email" ]; then
    echo "  <developers>"
    echo "    <developer>"
    [ -z "$dev_name" ] || echo "      <name>$dev_name</name>"
    [ -z "$dev_email" ] || echo "      <email>$dev_email</email>"
    echo "    </developer>"
    echo "  </developers>"
  fi
  if [ -n "$scm_url$scm_connection" ]; then
    echo "  <scm>"
    [ -z "$scm_connection" ] || echo "    <connection>$scm_connection</connection>"
    [ -z "$scm_connection" ] || echo "    <developerConnection>$scm_connection</developerConnection>"
    [ -z "$scm_url" ] || echo "    <url>$scm_url</url>"
    echo "  </scm>"
  fi
}

# release_pom_fill POM: puts the metadata in place of the POM's line
# "  <!-- @METADATA@ -->".
release_pom_fill() {
  local metadata
  metadata=$(mktemp)
  release_pom_metadata >"$metadata"
  sed -i -e "/<!-- @METADATA@ -->/{r $metadata" -e 'd}' "$1"
  rm -f "$metadata"
}

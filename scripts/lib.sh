# Shared by the scripts: installs missing Debian packages.
# Usage: ensure_packages PACKAGE...
ensure_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# What every build here needs: compilers, CMake, the JDK, GoogleTest, JUnit 5.
ensure_host_packages() {
  ensure_packages g++ cmake make openjdk-17-jdk-headless googletest junit5 binutils
}

# shellcheck shell=bash
# Shared by the scripts: installs missing Debian packages.
# Usage: ensure_packages PACKAGE...
# Another apt or dpkg run on the machine (a parallel build, the system's own
# updates) holds the package system's locks: this waits for them, at most
# ten minutes, instead of failing at once.
ensure_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo="" tries=0
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # apt-get update waits for no lock: it is tried again while another holds it.
  until $sudo apt-get update -qq -o DPkg::Lock::Timeout=600; do
    tries=$((tries + 1))
    if [ "$tries" -ge 60 ]; then
      echo "apt-get update failed $tries times (the package lists' lock held for ten minutes?)" >&2
      return 1
    fi
    sleep 10
  done
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
}

# What every build here needs: compilers, CMake, the JDK, GoogleTest, JUnit 5.
ensure_host_packages() {
  ensure_packages g++ cmake make openjdk-17-jdk-headless googletest junit5 binutils
}

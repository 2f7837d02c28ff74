#!/usr/bin/env bash
# Installs what Corvaso Terminal needs to build, run and test on Debian 12.
# Safe to run again: it only adds what is missing.
#   scripts/install-deps.sh          build and run dependencies
#   scripts/install-deps.sh --tests  also the programs the test suite talks to
#   scripts/install-deps.sh --sources-only  only add the two package sources and the pin
# The added sources use the Debian mirror this machine's apt already uses (APT_CONFIG
# is honoured), so a local mirror, proxy or snapshot keeps working.
set -euo pipefail

want_tests=0
sources_only=0
case "${1:-}" in
  --tests) want_tests=1 ;;
  --sources-only) sources_only=1 ;;
esac

build_packages=(
  g++ cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-5compat-dev qt6-serialport-dev libqt6svg6
  libssh-dev liblua5.4-dev lua5.4 libssl-dev libicu-dev
  openssh-client xauth libsecret-tools
)
backports_packages=(freerdp3-dev)
# Test peers that exist only in bookworm-backports: the RDP shadow server, its SAM
# hash tool and the reference X11 client of the RDP benchmark.
backports_test_packages=(freerdp3-shadow-x11 winpr3-utils freerdp3-x11)
trixie_packages=(libvterm-dev/trixie libvterm0/trixie)
test_packages=(
  xvfb xauth xdotool openssh-client openssh-server socat lrzsz inetutils-telnetd libsixel-bin
  libsecret-tools gnome-keyring dbus dbus-x11 python3
  jq desktop-file-utils libglib2.0-bin tftp-hpa atftp curl gkermit ckermit faketime xclip poppler-utils
  gdb console-setup-linux clang libclang-rt-14-dev xterm x11-xserver-utils x11-utils softhsm2 opensc
  xrdp xorgxrdp openssl
  "${backports_test_packages[@]}"
)

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi

if ! [ -r /etc/os-release ] || ! grep -q '^VERSION_CODENAME=bookworm' /etc/os-release; then
  echo "This script sets up Debian 12 (bookworm). On another system install these yourself:" >&2
  echo "  ${build_packages[*]} ${backports_packages[*]} libvterm-dev (0.3.3 or later)" >&2
  [ $want_tests -eq 1 ] && echo "  for the tests: ${test_packages[*]}" >&2
  exit 1
fi

missing() {
  local p name
  for p in "$@"; do
    name=${p%%/*}
    dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

vterm_ok() {
  local v
  v=$(dpkg-query -W -f='${Version}' libvterm-dev 2>/dev/null) || return 1
  dpkg --compare-versions "$v" ge 0.3.3
}

. "$(dirname "$0")/debian-mirror.sh"
debian_mirror || exit 1
case "$mirror_key" in
  "") signed_line="" ;;
  $'\n'*) signed_line="Signed-By:$mirror_key" ;;
  *) signed_line="Signed-By: $mirror_key" ;;
esac

sources_changed=0
add_source() {  # file, contents
  if ! [ -f "$1" ] || ! cmp -s "$1" <(printf '%s\n' "$2"); then
    printf '%s\n' "$2" | "${SUDO[@]}" tee "$1" >/dev/null
    sources_changed=1
  fi
}

added_source() {  # suite
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main' "$mirror_uri" "$1"
  [ -z "$signed_line" ] || printf '\n%s' "$signed_line"
}

add_source "${source_parts}corvaso-backports.sources" "$(added_source bookworm-backports)"
add_source "${source_parts}corvaso-trixie.sources" "$(added_source trixie)"

# Debian 13 is there only for libvterm 0.3.3: nothing else may ever come from it.
add_source "${preference_parts}corvaso-trixie" "Package: *
Pin: release n=trixie
Pin-Priority: 50"

[ $sources_only -eq 1 ] && exit 0

wanted=("${build_packages[@]}" "${backports_packages[@]}")
[ $want_tests -eq 1 ] && wanted+=("${test_packages[@]}")
todo=($(missing "${wanted[@]}"))
vterm_todo=()
vterm_ok || vterm_todo=("${trixie_packages[@]}")

if [ ${#todo[@]} -eq 0 ] && [ ${#vterm_todo[@]} -eq 0 ]; then
  exit 0
fi

stamp=/var/lib/apt/periodic/corvaso-update-stamp
if [ $sources_changed -eq 1 ] || ! [ -f $stamp ] || [ -n "$(find $stamp -mmin +360 2>/dev/null)" ]; then
  "${SUDO[@]}" apt-get update -q
  "${SUDO[@]}" mkdir -p "$(dirname $stamp)"
  "${SUDO[@]}" touch $stamp
fi

export DEBIAN_FRONTEND=noninteractive
apt_install=("${SUDO[@]}" apt-get install -y -q --no-install-recommends)
plain=()
bp=()
for p in "${todo[@]}"; do
  case " ${backports_packages[*]} ${backports_test_packages[*]} " in
    *" $p "*) bp+=("$p") ;;
    *) plain+=("$p") ;;
  esac
done
[ ${#plain[@]} -eq 0 ] || "${apt_install[@]}" "${plain[@]}"
# The tests start their own remote desktop server on 127.0.0.1; the system's daemons,
# which the package enables on every interface, are not wanted on a build machine.
case " ${plain[*]} " in
  *" xrdp "*)
    if [ -d /run/systemd/system ]; then
      "${SUDO[@]}" systemctl disable --now xrdp xrdp-sesman || true
    else
      "${SUDO[@]}" update-rc.d xrdp disable >/dev/null 2>&1 || true
      "${SUDO[@]}" /etc/init.d/xrdp stop >/dev/null 2>&1 || true
    fi ;;
esac
[ ${#bp[@]} -eq 0 ] || "${apt_install[@]}" -t bookworm-backports "${bp[@]}"
[ ${#vterm_todo[@]} -eq 0 ] || "${apt_install[@]}" "${vterm_todo[@]}"

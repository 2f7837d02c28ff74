#!/usr/bin/env bash
# The install script's added sources take the mirror of the machine's own apt
# configuration, from a deb822 source and from a one-line sources.list, and a second run
# changes nothing. Run against a scratch apt tree through APT_CONFIG.
set -u
script="$1/scripts/install-deps.sh"
failures=0
passed=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

check() {  # name, condition command...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL: $name"; failures=$((failures + 1)); fi
}

run_case() {  # name, writes its sources into $root
  local name=$1 root="$scratch/$1"
  mkdir -p "$root/sources.list.d" "$root/preferences.d"
  printf 'Dir::Etc::sourcelist "%s/sources.list";\nDir::Etc::sourceparts "%s/sources.list.d";\nDir::Etc::preferencesparts "%s/preferences.d";\n' \
    "$root" "$root" "$root" > "$root/apt.conf"
  "write_$name" "$root"
  APT_CONFIG="$root/apt.conf" bash "$script" --sources-only > "$root/out" 2>&1
  check "$name: the script succeeds ($(cat "$root/out"))" test $? -eq 0
}

write_deb822() {
  cat > "$1/sources.list.d/debian.sources" <<'SRC'
Types: deb
# a comment between fields
URIs: http://mirror.example.test/debian http://second.example.test/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example.test/debian-security
Suites: bookworm-security
Components: main
SRC
}
run_case deb822
root="$scratch/deb822"
for pair in backports:bookworm-backports trixie:trixie; do
  suite=${pair#*:}
  file="$root/sources.list.d/corvaso-${pair%%:*}.sources"
  check "deb822: $suite uses the mirror" grep -qx 'URIs: http://mirror.example.test/debian' "$file"
  check "deb822: $suite names its suite" grep -qx "Suites: $suite" "$file"
  check "deb822: $suite keeps Signed-By" grep -qx 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' "$file"
done
check "deb822: the pin" grep -qx 'Pin: release n=trixie' "$root/preferences.d/corvaso-trixie"
check "deb822: the pin priority" grep -qx 'Pin-Priority: 50' "$root/preferences.d/corvaso-trixie"
before=$(stat -c '%Y %s' "$root"/sources.list.d/* "$root"/preferences.d/* | md5sum)
sleep 1
APT_CONFIG="$root/apt.conf" bash "$script" --sources-only > /dev/null 2>&1
after=$(stat -c '%Y %s' "$root"/sources.list.d/* "$root"/preferences.d/* | md5sum)
check "deb822: a second run changes nothing" test "$before" = "$after"

write_oneline() {
  printf '# deb http://old.example.test/debian bookworm main\ndeb [arch=amd64 signed-by=/etc/apt/keyrings/local.gpg] http://proxy.example.test:3142/debian bookworm main\n' \
    > "$1/sources.list"
}
run_case oneline
root="$scratch/oneline"
check "one line: the mirror" grep -qx 'URIs: http://proxy.example.test:3142/debian' "$root/sources.list.d/corvaso-trixie.sources"
check "one line: its key" grep -qx 'Signed-By: /etc/apt/keyrings/local.gpg' "$root/sources.list.d/corvaso-backports.sources"
check "one line: the pin" grep -qx 'Pin-Priority: 50' "$root/preferences.d/corvaso-trixie"

root="$scratch/none"
mkdir -p "$root/sources.list.d" "$root/preferences.d"
printf 'Dir::Etc::sourcelist "%s/sources.list";\nDir::Etc::sourceparts "%s/sources.list.d";\nDir::Etc::preferencesparts "%s/preferences.d";\n' \
  "$root" "$root" "$root" > "$root/apt.conf"
APT_CONFIG="$root/apt.conf" bash "$script" --sources-only > "$root/out" 2>&1
status=$?
check "no source: the script stops" test $status -ne 0
check "no source: it names where it looked ($(cat "$root/out"))" grep -q "$root/sources.list" "$root/out"
check "no source: nothing written" test -z "$(ls "$root/sources.list.d")"

echo "$passed passed, $failures failed"
[ $failures -eq 0 ]

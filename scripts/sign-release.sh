#!/usr/bin/env bash
# Signs a release package for the update feed: writes PACKAGE.sig, the Ed25519
# signature of the whole file, checks it against the key's public half and prints the
# feed's entries for the package.
#
#   scripts/sign-release.sh RELEASE-KEY.pem PACKAGE.deb [ADDRESS-OF-THE-FOLDER]
#
# RELEASE-KEY.pem is the private key (openssl genpkey -algorithm ed25519); its public
# half is the one the program is built with (-DCORVASO_RELEASE_KEY=...).
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 RELEASE-KEY.pem PACKAGE.deb [ADDRESS-OF-THE-FOLDER]" >&2
  exit 2
fi
key=$1
package=$2
folder=${3:-https://updates.example.org/corvaso-terminal}
folder=${folder%/}

[ -r "$key" ] || { echo "$0: cannot read the key $key" >&2; exit 1; }
[ -f "$package" ] || { echo "$0: no package at $package" >&2; exit 1; }
if ! openssl pkey -in "$key" -noout -text 2>/dev/null | head -n 1 | grep -q '^ED25519 Private-Key'; then
  echo "$0: $key is not an Ed25519 private key" >&2
  exit 1
fi

public=$(mktemp)
trap 'rm -f "$public"' EXIT
openssl pkey -in "$key" -pubout -out "$public"
openssl pkeyutl -sign -inkey "$key" -rawin -in "$package" -out "$package.sig"
openssl pkeyutl -verify -pubin -inkey "$public" -rawin -in "$package" -sigfile "$package.sig" >/dev/null

name=$(basename "$package")
sha=$(sha256sum "$package" | cut -d ' ' -f 1)
cat <<FEED
"downloads": {"linux-deb": "$folder/$name"},
"sha256": {"linux-deb": "$sha"},
"signature": {"linux-deb": "$folder/$name.sig"}
FEED

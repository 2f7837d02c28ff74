# Finds the Debian mirror this machine's apt uses (APT_CONFIG is honoured), so that
# sources added next to it go through the same mirror, proxy or snapshot.
#   . scripts/debian-mirror.sh; debian_mirror || exit 1
# sets mirror_uri and mirror_key (the Signed-By value, possibly several lines or empty),
# and source_parts, preference_parts; on failure it says where it looked.

eval "$(apt-config shell source_list Dir::Etc::sourcelist/f source_parts Dir::Etc::sourceparts/d \
  preference_parts Dir::Etc::preferencesparts/d)"
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")

# Prints the mirror's URI on the first line and its Signed-By value (possibly several
# lines, possibly empty) after it, from the first enabled deb822 stanza for $codename.
deb822_mirror() {
  awk -v suite="$codename" '
    function flush() {
      if (!found && enabled != "no" && (" " types " ") ~ / deb / && (" " suites " ") ~ (" " suite " ") && uris != "") {
        split(uris, list, /[ \t]+/); print list[1]; print signed; found = 1
      }
      types = suites = uris = signed = enabled = field = ""
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ { if (field == "signed-by") signed = signed "\n" $0; next }
    {
      key = tolower(substr($0, 1, index($0, ":") - 1)); value = substr($0, index($0, ":") + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", value); field = key
      if (key == "types") types = value; else if (key == "suites") suites = value
      else if (key == "uris") uris = value; else if (key == "signed-by") signed = value
      else if (key == "enabled") enabled = tolower(value)
    }
    END { flush() }' "$@"
}

# The same from one-line sources: the first deb line for $codename, else the first deb line.
one_line_mirror() {
  awk -v suite="$codename" '
    /^[ \t]*deb[ \t]/ {
      line = $0; signed = ""
      if (match(line, /\[[^]]*\]/)) {
        options = substr(line, RSTART + 1, RLENGTH - 2); line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH)
        if (match(options, /signed-by=[^ \t]+/)) signed = substr(options, RSTART + 10, RLENGTH - 10)
      }
      split(line, word, /[ \t]+/); n = (word[1] == "") ? 2 : 1
      entry = word[n + 1] "\n" signed
      if (first == "") first = entry
      if (word[n + 2] == suite) { print entry; done = 1; exit }
    }
    END { if (!done && first != "") print first }' "$1"
}

debian_mirror() {
  local mirror="" file
  local looked_in=()
  for file in "$source_parts"*.sources; do
    [ -f "$file" ] || continue
    case "$(basename "$file")" in corvaso-*) continue ;; esac
    looked_in+=("$file")
    mirror=$(deb822_mirror "$file")
    [ -n "$mirror" ] && break
  done
  if [ -z "$mirror" ] && [ -f "$source_list" ]; then
    looked_in+=("$source_list")
    mirror=$(one_line_mirror "$source_list")
  fi
  if [ -z "$mirror" ]; then
    echo "No Debian $codename source found in: ${looked_in[*]:-$source_parts*.sources and $source_list (neither exists)}." >&2
    echo "Add the machine's Debian source to apt first; the mirror is taken from it." >&2
    return 1
  fi
  mirror_uri=$(printf '%s\n' "$mirror" | head -n 1)
  mirror_key=$(printf '%s\n' "$mirror" | tail -n +2)
}

#!/usr/bin/env bash
# Adds a deb-src entry beside the system's own apt sources, so that `apt-get source libpff`
# can fetch Debian's libpff source for our patched build. The entry copies the hosts, suites,
# components and keys of the existing "deb" entries; nothing is written when source entries
# are already there. Needs root (or sudo).
set -euo pipefail

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
target=/etc/apt/sources.list.d/fennary-deb-src.sources

have_src() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -e $file ]] || continue
    grep -q -E '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])' "$file" && return 0
  done
  return 1
}

if have_src; then
  echo "setup: deb-src entries present"
  exit 0
fi

entries=""
# deb822 files: each stanza of Types "deb" becomes the same stanza with Types "deb-src".
for file in /etc/apt/sources.list.d/*.sources; do
  [[ -e $file ]] || continue
  [[ $file == "$target" ]] && continue
  entries+=$(awk '
    BEGIN { RS = ""; ORS = "\n\n" }
    {
      n = split($0, lines, "\n"); types = ""; enabled = 1; body = ""
      for (i = 1; i <= n; i++) {
        line = lines[i]
        if (line ~ /^[[:space:]]*#/) continue
        if (line ~ /^Types:/) { types = line; continue }
        if (line ~ /^Enabled:[[:space:]]*no/) enabled = 0
        body = body line "\n"
      }
      if (enabled && types ~ /[[:space:]]deb([[:space:]]|$)/) printf "Types: deb-src\n%s\n", body
    }' "$file")
done
# One-line files: each "deb" line becomes a "deb-src" line in deb822 form.
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -e $file ]] || continue
  entries+=$(awk '
    $1 == "deb" {
      i = 2; opts = ""
      if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
      uri = $i; suite = $(i + 1); comps = ""
      for (j = i + 2; j <= NF; j++) comps = comps (comps == "" ? "" : " ") $j
      printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uri, suite, comps
      if (match(opts, /signed-by=[^] ]+/)) printf "Signed-By: %s\n", substr(opts, RSTART + 10, RLENGTH - 10)
      printf "\n"
    }' "$file")
  entries+=$'\n'
done

if [[ -z ${entries//[[:space:]]/} ]]; then
  echo "setup: no deb entries to derive a deb-src entry from; the system libpff is used"
  exit 0
fi
printf '# Written by Fennary'"'"'s setup: source entries beside the system'"'"'s own.\n%s\n' "$entries" |
  $SUDO tee "$target" >/dev/null
echo "setup: added $target"
$SUDO apt-get update -q

#!/usr/bin/env bash
# package_check.sh BUILD_DIR: makes the Debian package from the build, as `cpack -G DEB` does, into
# a temporary folder and checks it: cpack warns of nothing; the build packaged twice gives the same
# bytes; lintian finds no error, no warning, no missing hardening and no section dh_strip would
# have removed; Depends names each package once; there are no maintainer scripts (a postrm leaves
# a removed package in dpkg's "rc" state); no shipped binary holds a path of the build or of the
# checkout, nor the time of any file the resource compiler read from the checkout; and the
# copyright file names every bundled third-party file with its licence.
set -euo pipefail
build=$(realpath "$1")
source_dir=$(realpath "$(dirname "$0")/../..")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

# make_package NAME: the package in $out/NAME, its log in $out/NAME.log.
make_package() {
  mkdir "$out/$1"
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out/$1" >"$out/$1.log" 2>&1 ||
    { cat "$out/$1.log" >&2; fail "cpack failed"; }
  local debs=("$out/$1"/quimbral_*.deb)
  [ -f "${debs[0]}" ] || fail "cpack made no quimbral_*.deb: $(ls "$out/$1")"
}
make_package first
deb=$(echo "$out"/first/quimbral_*.deb)
if grep -iE 'warning' "$out/first.log" >"$out/bad"; then
  cat "$out/first.log" >&2
  fail "cpack warned: $(head -1 "$out/bad")"
fi

# The same build packaged again: the archives carry the changelog's time, not the time of the run.
make_package second
if ! cmp -s "$deb" "$out"/second/quimbral_*.deb; then
  for run in first second; do
    mkdir "$out/$run.parts"
    (cd "$out/$run.parts" && ar x "$out"/$run/quimbral_*.deb && ar tv "$out"/$run/quimbral_*.deb &&
      tar -tvf control.tar.* && tar -tvf data.tar.*) >"$out/$run.list" 2>&1
  done
  diff "$out/first.list" "$out/second.list" >&2 || true
  fail "the build packaged twice gave two different packages"
fi

# -I shows the infos too, where lintian reports the hardening flags a binary lacks, and the
# sections that dh_strip would have taken out (binary-has-unneeded-section).
# lintian exits 2 for tags it was asked to fail on, 1 when it could not check at all.
rc=0
lintian -I --tag-display-limit 0 --fail-on error,warning "$deb" >"$out/lintian.log" 2>&1 || rc=$?
cat "$out/lintian.log"
[ "$rc" != 1 ] || fail "lintian could not check the package"
if grep -E '^(E|W): |hardening-|binary-has-unneeded-section' "$out/lintian.log" >"$out/bad"; then
  fail "lintian: $(wc -l <"$out/bad") error(s), warning(s), missing hardening or unneeded sections, listed above"
fi

depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "no Depends"
duplicates=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/[ (].*//' | sort | uniq -d)
[ -z "$duplicates" ] || fail "Depends names $(echo $duplicates) more than once: $depends"
for needed in tesseract-ocr-eng libc6 libqt6core6; do
  grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends does not name $needed: $depends"
done

scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -xE 'preinst|postinst|prerm|postrm' || true)
[ -z "$scripts" ] || fail "maintainer scripts in the package: $(echo $scripts)"

# The shipped binaries: no path of this build or checkout (the program finds its modules beside
# it, in the build tree as where it is installed), and none of the times of the files the
# resource compiler read (it writes each file's time into the program, and is given the
# changelog's instead).
dpkg-deb -x "$deb" "$out/root"
mapfile -t binaries < <(find "$out/root" -type f -exec sh -c 'head -c4 "$1" | grep -q "^.ELF"' sh {} \; -print)
[ "${#binaries[@]}" -ge 3 ] || fail "the package holds only ${#binaries[@]} ELF files"
for binary in "${binaries[@]}"; do
  if strings -a "$binary" | grep -F -e "$build" -e "$source_dir" >"$out/bad"; then
    fail "${binary#"$out/root"} holds a path of the build or the checkout: $(head -3 "$out/bad")"
  fi
done
mapfile -t resources < <(find "$build/src" -path '*/.rcc/*.qrc' -exec sed -n 's|.*<file[^>]*>\(.*\)</file>.*|\1|p' {} +)
[ "${#resources[@]}" -ge 2 ] || fail "no resource listing found under $build/src"
python3 - "${#binaries[@]}" "${binaries[@]}" "${resources[@]}" <<'EOF' || fail "a shipped binary holds the time of a checked-out file"
import os, struct, sys
count = int(sys.argv[1])
binaries, resources = sys.argv[2:2 + count], sys.argv[2 + count:]
found = False
for binary in binaries:
    data = open(binary, "rb").read()
    for resource in resources:
        # The resource compiler's form: milliseconds since 1970, 64 bits, most significant first.
        stamp = struct.pack(">Q", os.stat(resource).st_mtime_ns // 1_000_000)
        if stamp in data:
            print(f"{binary}: holds the time of {resource}", file=sys.stderr)
            found = True
sys.exit(1 if found else 0)
EOF

# The copyright file names each bundled third-party file (an asset folder with a LICENSE of its own,
# a theme set of another author than Quimbral) in a Files paragraph of its own, whose licence has
# its text in the file.
copyright=$out/root/usr/share/doc/quimbral/copyright
[ -s "$copyright" ] || fail "no copyright file"
python3 - "$copyright" "$source_dir" <<'EOF' || fail "the copyright file does not name every bundled third-party file"
import fnmatch, json, os, sys
text = open(sys.argv[1], encoding="utf-8").read()
root = sys.argv[2]
paragraphs = [dict(line.split(": ", 1) for line in p.splitlines() if line and not line.startswith(" ") and ": " in line)
              for p in text.split("\n\n")]
licences = {p["License"].strip() for p in paragraphs if "License" in p and "Files" not in p}
stanzas = [(p["Files"].split(), p["License"].strip()) for p in paragraphs if "Files" in p]
third_party = []
for folder, _, names in os.walk(os.path.join(root, "assets")):
    if "LICENSE" in names:
        third_party += [os.path.relpath(os.path.join(folder, n), root) for n in names]
for name in sorted(os.listdir(os.path.join(root, "assets", "themes"))):
    path = os.path.join(root, "assets", "themes", name)
    if name.endswith(".json") and json.load(open(path, encoding="utf-8")).get("author") != "Quimbral":
        third_party.append(os.path.relpath(path, root))
missing = False
for path in third_party:
    # The last paragraph that matches a file says its licence, as DEP-5 reads them.
    matched = [licence for patterns, licence in stanzas if any(fnmatch.fnmatchcase(path, p) for p in patterns)]
    licence = matched[-1] if matched else None
    if licence in (None, "proprietary"):
        print(f"{path}: not named in a Files paragraph of its own", file=sys.stderr)
        missing = True
    elif licence not in licences:
        print(f"{path}: no License paragraph with the text of {licence}", file=sys.stderr)
        missing = True
sys.exit(1 if missing else 0)
EOF
echo "package check passed: $(basename "$deb")"

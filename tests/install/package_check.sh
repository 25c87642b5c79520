#!/usr/bin/env bash
# package_check.sh BUILD_DIR: makes the Debian package from the build, as `cpack -G DEB` does, into
# a temporary folder and checks it: lintian finds no error, no warning and no missing hardening;
# Depends names each package once; there are no maintainer scripts (a postrm leaves a removed
# package in dpkg's "rc" state); no shipped binary holds a path of the build or of the checkout.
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
# -I shows the infos too, where lintian reports the hardening flags a binary lacks.
# lintian exits 2 for tags it was asked to fail on, 1 when it could not check at all.
rc=0
lintian -I --tag-display-limit 0 --fail-on error,warning "$deb" >"$out/lintian.log" 2>&1 || rc=$?
cat "$out/lintian.log"
[ "$rc" != 1 ] || fail "lintian could not check the package"
if grep -E '^(E|W): |hardening-' "$out/lintian.log" >"$out/bad"; then
  fail "lintian: $(wc -l <"$out/bad") error(s), warning(s) or missing hardening, listed above"
fi

depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "no Depends"
duplicates=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/[ (].*//' | sort | uniq -d)
[ -z "$duplicates" ] || fail "Depends names $(echo $duplicates) more than once: $depends"

scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -xE 'preinst|postinst|prerm|postrm' || true)
[ -z "$scripts" ] || fail "maintainer scripts in the package: $(echo $scripts)"

# The shipped binaries hold no path of this build or checkout: the program finds its modules
# beside it, in the build tree as where it is installed.
dpkg-deb -x "$deb" "$out/root"
mapfile -t binaries < <(find "$out/root" -type f -exec sh -c 'head -c4 "$1" | grep -q "^.ELF"' sh {} \; -print)
[ "${#binaries[@]}" -ge 3 ] || fail "the package holds only ${#binaries[@]} ELF files"
for binary in "${binaries[@]}"; do
  if strings -a "$binary" | grep -F -e "$build" -e "$source_dir" >"$out/bad"; then
    fail "${binary#"$out/root"} holds a path of the build or the checkout: $(head -3 "$out/bad")"
  fi
done
echo "package check passed: $(basename "$deb")"

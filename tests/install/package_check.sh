#!/usr/bin/env bash
# package_check.sh BUILD_DIR: makes the Debian package from the build, as `cpack -G DEB` does, into
# a temporary folder and checks it: lintian finds no error, no warning and no missing hardening;
# Depends names each package once; there are no maintainer scripts (a postrm leaves a removed
# package in dpkg's "rc" state).
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; fail "cpack failed"; }
debs=("$out"/quimbral_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no quimbral_*.deb: $(ls "$out")"
deb=${debs[0]}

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
echo "package check passed: $(basename "$deb")"

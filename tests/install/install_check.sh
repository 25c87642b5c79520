#!/usr/bin/env bash
# install_check.sh BUILD_DIR: installs the build into a temporary prefix and checks what lands.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; rm -f "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"

id=app.quimbral.Quimbral
expected=(
  bin/quimbral
  lib/quimbral/quimbral-service.so
  lib/quimbral/quimbral-ocr.so
  share/applications/$id.desktop
  share/metainfo/$id.metainfo.xml
  share/icons/hicolor/scalable/apps/$id.svg
  share/man/man1/quimbral.1.gz
  share/doc/quimbral/copyright
  share/doc/quimbral/changelog.gz
)
for size in 16 22 24 32 48 64 128 256 512; do expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png"); done
for file in "${expected[@]}"; do
  [ -s "$prefix/$file" ] || fail "$file was not installed"
done
[ -x "$prefix/bin/quimbral" ] || fail "bin/quimbral is not executable"

# Each PNG has the size its folder names (the width and height in the IHDR chunk).
for size in 16 48 512; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "the ${size}px icon is ${width}x${height}"
done

desktop-file-validate "$prefix/share/applications/$id.desktop" >"$prefix/validate.log" 2>&1 ||
  fail "desktop-file-validate refused the launcher: $(cat "$prefix/validate.log")"
# One main category, or menus list the program once under each.
! grep "more than one main category" "$prefix/validate.log" || fail "the launcher names more than one main category"
grep -qx "StartupWMClass=Quimbral" "$prefix/share/applications/$id.desktop" || fail "no StartupWMClass"
appstreamcli validate --no-net --explain "$prefix/share/metainfo/$id.metainfo.xml" || fail "appstreamcli refused the metainfo"
# The developer's name as this system's AppStream reads it, in the catalog form software centres
# are given (Debian 12's AppStream knows only <developer_name>, later ones <developer> as well).
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<components version="0.14" origin="quimbral-install-check">'
  sed 1d "$prefix/share/metainfo/$id.metainfo.xml"
  echo '</components>'
} >"$prefix/catalog.xml"
appstreamcli convert "$prefix/catalog.xml" "$prefix/catalog.yml" >/dev/null || fail "appstreamcli could not read the metainfo as a catalog"
grep -A1 -x 'DeveloperName:' "$prefix/catalog.yml" | grep -qx '  C: Quimbral' ||
  fail "AppStream reads no developer name from the metainfo: $(cat "$prefix/catalog.yml")"
man -l "$prefix/share/man/man1/quimbral.1.gz" >/dev/null 2>&1 || [ ! -x "$(command -v man)" ] || fail "the manual page does not format"
# The manual page's title line carries the release date, and FILES gives each XDG folder's default.
manual=$(gzip -dc "$prefix/share/man/man1/quimbral.1.gz")
grep -qE '^\.TH QUIMBRAL 1 "[0-9]{4}-[0-9]{2}-[0-9]{2}" ' <<<"$manual" || fail "the manual page has no date: $(grep '^\.TH' <<<"$manual")"
files_section=$(sed -n '/^\.SH FILES/,/^\.SH /p' <<<"$manual")
for default in '~/.config/quimbral/settings.json' '~/.local/share/quimbral' '~/.local/state/quimbral/logs' '~/.cache/quimbral/catalog-cache'; do
  grep -qF "$default" <<<"$files_section" || fail "the manual page's FILES does not name the default $default"
done
# Every path in FILES stays whole on its line however narrow the terminal: never hyphenated, nor
# broken at a hyphen or a space of its own.
if [ -x "$(command -v man)" ]; then
  paths=('~/Library/Application Support/app.quimbral.desktop-vexa' '$XDG_CONFIG_HOME/quimbral/settings.json'
    '~/.config/quimbral/settings.json' '~/.local/share/quimbral' '$XDG_STATE_HOME/quimbral/logs'
    '~/.local/state/quimbral/logs' '$XDG_CACHE_HOME/quimbral/catalog-cache' '~/.cache/quimbral/catalog-cache'
    '$XDG_CONFIG_HOME/autostart/app.quimbral.Quimbral.desktop' 'dictionary-packs/')
  for width in 40 45 50 55 60 65 70 75 80; do
    shown=$(MANWIDTH=$width man -l "$prefix/share/man/man1/quimbral.1.gz" 2>/dev/null | tr -s ' ')
    for path in "${paths[@]}"; do
      grep -qF "$path" <<<"$shown" || fail "at $width columns, the manual page breaks $path"
    done
  done
fi

# Each installed module loads on its own (every library it needs is found) and has its entry point.
for entry in quimbral-service.so:quimbral_service_backend quimbral-ocr.so:quimbral_text_recognizer; do
  module=$prefix/lib/quimbral/${entry%%:*}
  # A sanitizer build's module wants its runtime loaded first, which python3 does not link: the
  # one it names (GCC), or the one the build gives (clang, whose modules name none).
  preload=${QM_SANITIZER_RUNTIME:-$(ldd "$module" | awk '/libasan|libubsan/ {print $3}' | paste -sd: -)}
  LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 python3 -c 'import ctypes, os, sys; getattr(ctypes.CDLL(sys.argv[1], os.RTLD_NOW | os.RTLD_LOCAL), sys.argv[2])' \
    "$module" "${entry#*:}" 2>"$prefix/load.err" || fail "$(basename "$module") does not load: $(tail -1 "$prefix/load.err")"
done

# The installed program answers without a display.
version=$(env -u DISPLAY "$prefix/bin/quimbral" --version) || fail "--version failed"
[ "$version" = "quimbral $(sed -n 's/.*kAppVersion = "\(.*\)".*/\1/p' "$(dirname "$0")/../../src/core/app_version.h")" ] ||
  fail "--version printed '$version'"
echo "install check passed"

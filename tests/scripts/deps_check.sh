#!/usr/bin/env bash
# deps_check.sh DEPS_SH: runs deps.sh with one package missing, as root and as a user with and
# without sudo, on a PATH of stand-ins: `id` says who runs it, `apt-get` and `sudo` only write
# down how they were called. Nothing is installed.
set -euo pipefail
deps=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "deps check: $*" >&2; exit 1; }

missing_package=qm-no-such-package-for-deps-check
real_bash=$(command -v bash)

# make_path DIR UID WITH_SUDO: a bin folder holding only what deps.sh may call.
make_path() {
  local dir=$1 uid=$2 with_sudo=$3
  mkdir -p "$dir"
  for tool in dpkg-query grep env; do ln -s "$(command -v "$tool")" "$dir/$tool"; done
  printf '#!%s\n[ "$1" = -u ] && echo %s\n' "$real_bash" "$uid" >"$dir/id"
  printf '#!%s\necho "apt-get $*" >>"%s/calls"\n' "$real_bash" "$dir" >"$dir/apt-get"
  if [ "$with_sudo" = yes ]; then
    printf '#!%s\necho "sudo $*" >>"%s/calls"\n' "$real_bash" "$dir" >"$dir/sudo"
  fi
  chmod +x "$dir/id" "$dir/apt-get"
  [ "$with_sudo" != yes ] || chmod +x "$dir/sudo"
}

# Each row: description | uid | sudo present | expected exit | expected first call ("-": none)
cases=(
  "a user without sudo is told in one line to run it as root|1000|no|1|-"
  "a user with sudo installs through sudo|1000|yes|0|sudo apt-get update -q"
  "root without sudo installs with apt-get itself|0|no|0|apt-get update -q"
)
for row in "${cases[@]}"; do
  IFS='|' read -r description uid with_sudo want_rc want_call <<<"$row"
  dir=$work/case-$uid-$with_sudo
  make_path "$dir/bin" "$uid" "$with_sudo"
  rc=0
  PATH=$dir/bin "$real_bash" "$deps" "$missing_package" >"$dir/out" 2>"$dir/err" || rc=$?
  [ "$rc" = "$want_rc" ] || fail "$description: exit $rc, wanted $want_rc; stderr: $(cat "$dir/err")"
  if [ "$want_call" = - ]; then
    [ ! -e "$dir/bin/calls" ] || fail "$description: it still ran $(head -1 "$dir/bin/calls")"
    [ "$(wc -l <"$dir/err")" = 1 ] || fail "$description: wanted one line on stderr, got: $(cat "$dir/err")"
    grep -q "needs root" "$dir/err" && grep -q "sudo is not installed" "$dir/err" && grep -q "$missing_package" "$dir/err" ||
      fail "$description: the line does not say what is missing and what it needs: $(cat "$dir/err")"
  else
    [ "$(head -1 "$dir/bin/calls" 2>/dev/null)" = "$want_call" ] ||
      fail "$description: first call '$(head -1 "$dir/bin/calls" 2>/dev/null)', wanted '$want_call'"
    grep -q "install .*$missing_package" "$dir/bin/calls" || fail "$description: $missing_package was not installed"
  fi
done
echo "deps check passed"

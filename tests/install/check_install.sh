#!/bin/sh
# Installs the build into a fresh prefix and runs the installed binary.
# usage: check_install.sh CMAKE BUILD_DIR MANUAL
cmake=$1 build=$2 manual=$3
prefix=$(mktemp -d) || exit 2
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >"$prefix/log" 2>&1 || { cat "$prefix/log"; exit 1; }
fail=0
version=$("$prefix/bin/temo" -v 2>&1)
rc=$?
if [ "$rc" != 0 ] || [ "$version" != "version 1.14" ]; then
  echo "installed temo -v: status $rc, output \"$version\""
  fail=1
fi
cmp "$manual" "$prefix/share/man/man1/temo.1" || fail=1
exit $fail

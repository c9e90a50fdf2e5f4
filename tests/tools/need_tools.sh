#!/bin/sh
# Runs a test that needs tools from outside the project, once they are all
# there. A missing tool skips the test with status 77 (ctest's
# SKIP_RETURN_CODE) and a line naming the Debian package that brings it;
# under CI=true, where every tool is installed, it is a failure instead, and
# so is a skip the test decides itself.
# usage: need_tools.sh TOOL=PACKAGE... -- COMMAND ARGS...
#   TOOL is a command (a name looked up on the PATH, or a path);
#   TOOL=PACKAGE=MODULE is a module of /usr/bin/python3, the interpreter of
#   the test scripts.
missing=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  tool=${1%%=*} rest=${1#*=}
  package=${rest%%=*} module=
  [ "$rest" != "$package" ] && module=${rest#*=}
  shift
  [ -n "$missing" ] && continue
  if [ -n "$module" ]; then
    /usr/bin/python3 -c "import $module" >/dev/null 2>&1 || missing="$tool not found (Debian package $package)"
  else
    command -v "$tool" >/dev/null 2>&1 || missing="$tool not found (Debian package $package)"
  fi
done
[ "$1" = -- ] || { echo "usage: need_tools.sh TOOL=PACKAGE... -- COMMAND ARGS..." >&2; exit 2; }
shift
if [ -n "$missing" ]; then
  if [ "$CI" = true ]; then
    echo "failed: $missing, and CI=true"
    exit 1
  fi
  echo "skipped: $missing"
  exit 77
fi
"$@"
rc=$?
if [ "$rc" = 77 ] && [ "$CI" = true ]; then
  echo "failed: the test skipped itself, and CI=true"
  exit 1
fi
exit $rc

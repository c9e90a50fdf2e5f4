#!/bin/sh
# Fails when the source tree holds a file named like an option ("-P",
# "--dotplot"): what a run leaves behind when an option is taken for a file
# name, as "-o -P 4" does.
# usage: no_option_named_files.sh SOURCE_DIR
root=$1
found=$(find "$root" \( -name .git -o -name 'build*' \) -prune -o -name '-*' -print)
[ -z "$found" ] && exit 0
echo "files named like options (an option taken for a file name?):"
echo "$found"
exit 1

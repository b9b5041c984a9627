#!/bin/sh
# Writes a manual page from its scdoc source. The page's title macro turns hyphenation back
# on, so it is turned off again after it: options and variables are never split.
#   man_page.sh SCDOC SOURCE PAGE
set -e
"$1" <"$2" | sed '/^\.TH /a .nh\n.ad l' >"$3.new"
mv "$3.new" "$3"

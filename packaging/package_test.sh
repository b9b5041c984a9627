#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a temporary root and checks it
# from there: its dependencies, lintian, the desktop entries, the user unit, the manual pages,
# and the installed programs and library at work.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")

work=$(mktemp -d)
daemon=""
cleanup() {
  if [[ -n $daemon ]]; then kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=/dev/null
source "$source/testing/e2e_checks.sh"

echo "--- building the package"
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  exit 1
}
deb=$(ls "$work"/out/*.deb)
root="$work/root"
dpkg-deb -x "$deb" "$root"
echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Installed-Size) KiB installed"

echo "--- dependencies"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libpipewire-0.3-0 libsndfile1; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
# The completion for quillonctl is only loaded where bash-completion is installed.
[[ ", $recommends," == *", bash-completion,"* ]] || fail "Recommends lacks bash-completion"

echo "--- run paths"
# The loader finds the library in /usr by itself: nothing in the package carries a run path.
while IFS= read -r -d '' file; do
  if file -b "$file" | grep -q '^ELF' && readelf -d "$file" | grep -qE '\((RPATH|RUNPATH)\)'; then
    fail "${file#"$root"} carries a run path: $(readelf -d "$file" | grep -E 'R(UN)?PATH')"
  fi
done < <(find "$root/usr/bin" "$root/usr/lib" -type f -print0)

echo "--- lintian"
lintian --allow-root --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^E:' "$work/lintian.log"; then fail "lintian reports errors"; fi

echo "--- manual pages"
# Each program's page has the sections a reader looks for, renders without a warning, and
# explains every option and every listed term (a setting, a kind) its --help names.
sections=(NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO")
library=$(find "$root/usr/lib" -name "libQuillonDevice.so.*" -type f | head -n 1)
for program in "$root"/usr/bin/*; do
  name=$(basename "$program")
  page="$root/usr/share/man/man1/$name.1.gz"
  if [[ ! -s $page ]]; then
    fail "no manual page for $name"
    continue
  fi
  for section in "${sections[@]}"; do
    zcat "$page" | grep -qE "^\.SH \"?$section\"?\$" || fail "the manual page of $name has no $section section"
  done
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man --warnings on $name: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E ascii -l "$page" 2>/dev/null | col -b)
  help=$(LD_LIBRARY_PATH=$(dirname "$library") QT_QPA_PLATFORM=offscreen "$program" --help 2>&1) ||
    fail "$name --help exits $?"
  # Options: words starting with - or -- after a space or an opening bracket; terms: the
  # first word of a two-space indented list line.
  mapfile -t words < <({
    grep -oE '(^|[][ (|,])--?[[:alpha:]][[:alnum:]-]*' <<<"$help" | sed 's/^[][ (|,]//'
    sed -nE 's/^  ([[:alpha:]][[:alnum:].-]*)(,| {2,}).*/\1/p' <<<"$help"
  } | sort -u)
  ((${#words[@]} > 0)) || fail "no option found in $name --help"
  missing=()
  for word in "${words[@]}"; do
    grep -qF -- "$word" <<<"$text" || missing+=("$word")
  done
  ((${#missing[@]} == 0)) || fail "the manual page of $name does not explain ${missing[*]}"
  echo "$name: ${#words[@]} options and terms of --help in the page"
done

echo "--- desktop entries"
if [[ -n ${QUILLON_EXPECT_PANEL:-} ]]; then
  entries=("$root/usr/share/applications/tonedeck.desktop"
           "$root/usr/share/quillon/autostart/tonedeck.desktop")
  for entry in "${entries[@]}"; do
    if [[ ! -f $entry ]]; then fail "missing $entry"; continue; fi
    desktop-file-validate "$entry" || fail "desktop-file-validate: $entry"
  done
  grep -qx 'Exec=tonedeck /minimized' "${entries[1]}" || fail "the autostart entry does not start minimized"
  for size in 16 22 24 32 48 64 128 256; do
    icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/tonedeck.png"
    [[ -f $icon ]] || { fail "no ${size}px icon"; continue; }
    file "$icon" | grep -q "$size x $size" || fail "$icon is not $size by $size: $(file -b "$icon")"
  done
  [[ -f $root/usr/share/quillon/Quillon.ini ]] || fail "no preset file"
else
  echo "(no panel in this build)"
fi

echo "--- user unit"
unit="$root/usr/lib/systemd/user/sonavexd.service"
grep -qx 'ExecStart=/usr/bin/sonavexd $SONAVEXD_OPTIONS $SONAVEXD_SINK_FORMAT' "$unit" ||
  fail "the unit does not start /usr/bin/sonavexd: $(grep ExecStart "$unit")"
if command -v systemd-analyze >/dev/null; then
  # The unit names /usr/bin/sonavexd; verify it against the unpacked root's copy.
  mkdir -p "$work/verify"
  sed "s|ExecStart=/usr/bin/sonavexd|ExecStart=$root/usr/bin/sonavexd|" "$unit" >"$work/verify/sonavexd.service"
  # It only warns about unknown keys, so anything it says is a failure.
  mkdir -p -m 0700 "$work/verify/runtime"
  if ! XDG_RUNTIME_DIR="$work/verify/runtime" systemd-analyze --user verify --man=no \
      "$work/verify/sonavexd.service" >"$work/verify.log" 2>&1 || [[ -s $work/verify.log ]]; then
    cat "$work/verify.log"
    fail "systemd-analyze verify"
  fi
else
  echo "(no systemd-analyze here)"
fi

echo "--- the installed programs"
[[ -n $library ]] || fail "no libQuillonDevice in the package"
export LD_LIBRARY_PATH=$(dirname "$library")
export XDG_RUNTIME_DIR="$work/runtime" XDG_STATE_HOME="$work/state"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
[[ $("$root/usr/bin/quillon-setup" --version 2>&1) == "quillon-setup 1.0.0."* ]] ||
  fail "quillon-setup --version: $("$root/usr/bin/quillon-setup" --version 2>&1)"
"$root/usr/bin/sonavexd" --virtual >"$work/sonavexd.log" 2>&1 &
daemon=$!
wait_for 10 test -S "$XDG_RUNTIME_DIR/quillon/virtual-headset"
version=$("$root/usr/bin/quillonctl" get version) || fail "quillonctl get version"
[[ $version == 1.0.0.* ]] || fail "the driver version reads '$version'"
"$root/usr/bin/quillonctl" set eq-band 5 4 || fail "quillonctl set eq-band"
[[ $("$root/usr/bin/quillonctl" get eq-band 5) == 4 ]] || fail "the band did not keep its level"

echo "--- the device library from outside"
libdir=$(dirname "$library")
libraries=$(cd "$root/usr/lib" && find . -name "*.so*" -printf "%f\n" | sort | xargs)
# The device library and the Win32 seam it stands on; only the device library is linked by name.
expected="libQuillonDevice.so libQuillonDevice.so.1 libQuillonDevice.so.1.0.0"
expected+=" libQuillonWin32.so.1 libQuillonWin32.so.1.0.0"
[[ $libraries == "$expected" ]] ||
  fail "the package's libraries are not the device library and its seam: $libraries"
pc() {
  PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$libdir/pkgconfig" pkg-config "$@" quillon-device
}
flags=$(pc --cflags --libs) || fail "pkg-config does not know quillon-device"
echo "pkg-config: $flags"
[[ $(pc --libs | xargs) == "-L$libdir -lQuillonDevice" ]] || fail "pkg-config --libs: $(pc --libs)"
examples="$root/usr/share/doc/quillon/examples"
# shellcheck disable=SC2086
if g++ -std=c++20 -Wall -Wextra -Werror "$examples/device_info.cpp" $flags -o "$work/device-info" \
    2>"$work/example.log"; then
  needed=$(readelf -d "$work/device-info" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | xargs)
  echo "the example needs: $needed"
  [[ $needed == *libQuillonDevice.so.1* ]] || fail "the example does not link libQuillonDevice"
  "$root/usr/bin/quillonctl" set eq-band 3 -5 || fail "quillonctl set eq-band 3"
  if "$work/device-info" >"$work/info.txt" 2>&1; then
    cat "$work/info.txt"
    grep -qx "headset: .*" "$work/info.txt" || fail "the example found no headset"
    grep -qx "driver version: 1.0.0.30" "$work/info.txt" || fail "the example read no version"
    grep -qx "equalizer: on, bands 0 0 0 -5 0 4 0 0 0 0" "$work/info.txt" ||
      fail "the example does not see the bands set with quillonctl"
    grep -qx "speakers: 0x63F" "$work/info.txt" || fail "the example read no speaker configuration"
  else
    cat "$work/info.txt"
    fail "the example program failed"
  fi
  "$work/device-info" "$XDG_RUNTIME_DIR/quillon/virtual-headset" | grep -qx "driver version: 1.0.0.30" ||
    fail "the example does not open a socket path"
  # A failure is told in words.
  said=$("$work/device-info" "$XDG_RUNTIME_DIR/quillon/absent" 2>&1) && fail "the example opened an absent headset"
  [[ $said == "quillon-device-info: no headset is served at $XDG_RUNTIME_DIR/quillon/absent (is sonavexd running?)" ]] ||
    fail "the example's failure reads: $said"
else
  cat "$work/example.log"
  fail "the example does not build with pkg-config"
fi
if cmake -S "$examples" -B "$work/cmake-example" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >"$work/cmake-example.log" 2>&1 &&
    cmake --build "$work/cmake-example" >>"$work/cmake-example.log" 2>&1; then
  "$work/cmake-example/quillon-device-info" | grep -qx "driver version: 1.0.0.30" ||
    fail "the example built with find_package does not talk to sonavexd"
else
  cat "$work/cmake-example.log"
  fail "the example does not build with find_package(QuillonDevice)"
fi

echo "--- installing into a folder of its own"
# cmake --install --prefix: the programs start from there, without LD_LIBRARY_PATH.
prefix="$work/prefix dir"
if cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  for program in "$prefix"/bin/*; do
    name=$(basename "$program")
    readelf -d "$program" | grep -q 'RUNPATH.*\$ORIGIN/\.\./lib' ||
      fail "$name in the prefix has no run path beside it: $(readelf -d "$program" | grep -E 'R(UN)?PATH')"
    for option in --help --version; do
      [[ $option == --version ]] && ! grep -qF -- --version <<<"$(env -u LD_LIBRARY_PATH \
        QT_QPA_PLATFORM=offscreen "$program" --help 2>&1)" && continue
      if ! out=$(env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$program" "$option" 2>&1) ||
          [[ -z $out ]]; then
        fail "$name $option from the prefix: $out"
      fi
    done
  done
  echo "started from $prefix/bin: $(cd "$prefix/bin" && echo *)"
else
  cat "$work/install.log"
  fail "cmake --install --prefix"
fi

echo "--- install, remove and purge"
# dpkg on an empty root of its own; ldconfig stands in for the maintainer scripts' call.
admin="$work/dpkg-admin" instroot="$work/dpkg-root"
mkdir -p "$admin/updates" "$admin/info" "$admin/triggers" "$instroot" "$work/fake-bin"
touch "$admin/status" "$admin/available"
printf '#!/bin/sh\nexit 0\n' >"$work/fake-bin/ldconfig"
chmod +x "$work/fake-bin/ldconfig"
dpkg_here() {
  PATH="$work/fake-bin:$PATH" dpkg --admindir="$admin" --instdir="$instroot" \
    --force-script-chrootless --force-not-root --force-depends --force-bad-path "$@" \
    >>"$work/dpkg.log" 2>&1
}
installed_files() { find "$instroot" ! -type d | sort; }
if dpkg_here --install "$deb"; then
  [[ -x $instroot/usr/bin/quillonctl ]] || fail "dpkg --install put no quillonctl in place"
  dpkg_here --remove quillon || fail "dpkg --remove"
  [[ -z $(installed_files) ]] || fail "remove leaves files: $(installed_files | head)"
  dpkg_here --purge quillon || fail "dpkg --purge"
  state=$(dpkg-query --admindir="$admin" -W -f='${db:Status-Abbrev}' quillon 2>/dev/null || true)
  [[ -z $state || $state == "un "* || $state == "pn "* ]] || fail "after purge quillon is '$state'"
  [[ -z $(installed_files) ]] || fail "purge leaves files: $(installed_files | head)"
  [[ -z $(find "$instroot" -mindepth 1 -type d -path '*quillon*') ]] ||
    fail "purge leaves folders: $(find "$instroot" -type d -path '*quillon*')"
  echo "installed, removed and purged: nothing left"
else
  cat "$work/dpkg.log"
  fail "dpkg --install into an empty root"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed"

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

echo "--- lintian"
lintian --allow-root --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^E:' "$work/lintian.log"; then fail "lintian reports errors"; fi

echo "--- manual pages"
for program in "$root"/usr/bin/*; do
  name=$(basename "$program")
  page="$root/usr/share/man/man1/$name.1.gz"
  if [[ ! -s $page ]]; then
    fail "no manual page for $name"
  elif ! zcat "$page" | grep -q "^\.SH NAME"; then
    fail "the manual page of $name has no NAME section"
  fi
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
library=$(find "$root/usr/lib" -name "libQuillonDevice.so.*" -type f | head -n 1)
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
[[ $libraries == "libQuillonDevice.so libQuillonDevice.so.1 libQuillonDevice.so.1.0.0" ]] ||
  fail "the package's libraries are not one: $libraries"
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

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed"

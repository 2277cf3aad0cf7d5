#!/usr/bin/env bash
# Builds Debian's libpff with our patches: build_libpff.sh CACHE WORK OUT PATCHES [EXTRA]
#   CACHE    folder that keeps the downloaded source package between builds
#   WORK     scratch folder for unpacking, configuring and compiling
#   OUT      path of the libpff.so.1 to write
#   PATCHES  folder of *.patch files, applied in name order with patch -p1
#   EXTRA    compiler and linker flags added to Debian's (the ThreadSanitizer build's
#            -fsanitize=thread, so races inside libpff between workers show too)
# The source comes from `apt-get source libpff` (the setup adds the deb-src entry).
# When it cannot be had or built, OUT is removed, the reason is printed and the status
# is 0: the programs then load the system's libpff.
set -uo pipefail
cache=$1 work=$2 out=$3 patches=$4 extra=${5:-}
log="$work/build.log"

fallback() {
  rm -f "$out"
  echo "libpff: $1; the programs use the system libpff (see $log)" >&2
  exit 0
}

mkdir -p "$cache" "$work" || fallback "cannot create $cache or $work"
: >"$log"

dsc=$(ls "$cache"/libpff_*.dsc 2>/dev/null | sort | tail -1)
if [[ -z $dsc ]]; then
  echo "libpff: fetching Debian's source package" >&2
  (cd "$cache" && apt-get source --download-only -q libpff) >>"$log" 2>&1 ||
    fallback "apt-get source libpff failed (no deb-src entry? run scripts/setup.sh)"
  dsc=$(ls "$cache"/libpff_*.dsc 2>/dev/null | sort | tail -1)
  [[ -n $dsc ]] || fallback "apt-get source libpff gave no .dsc file"
fi
command -v dpkg-source >/dev/null || fallback "dpkg-source is missing (package dpkg-dev)"

src="$work/src"
rm -rf "$src"
# dpkg-source checks the files against the .dsc and applies Debian's own patches.
dpkg-source --no-copy -x "$dsc" "$src" >>"$log" 2>&1 || fallback "unpacking $dsc failed"
for patch in "$patches"/*.patch; do
  [[ -e $patch ]] || continue
  echo "== $(basename "$patch")" >>"$log"
  patch -d "$src" -p1 --forward --batch <"$patch" >>"$log" 2>&1 ||
    fallback "patch $(basename "$patch") does not apply"
done

# Debian's own compiler flags, so that only our patches differ from the system library.
cflags=$(dpkg-buildflags --get CFLAGS 2>/dev/null || echo "-g -O2")
ldflags=$(dpkg-buildflags --get LDFLAGS 2>/dev/null || true)
if [[ -n $extra ]]; then
  cflags="$cflags $extra"
  ldflags="$ldflags $extra"
fi
jobs=${FNRY_LIBPFF_JOBS:-$(nproc)}
(
  cd "$src" &&
    CFLAGS="$cflags" LDFLAGS="$ldflags" ./configure -q --disable-static --enable-shared \
      --disable-dependency-tracking --disable-nls --disable-python &&
    make -j"$jobs" -C common &&
    for dir in libcerror libcthreads libcdata libclocale libcnotify libcsplit libuna libcfile \
      libcpath libbfio libfcache libfdata libfdatetime libfguid libfvalue libfwnt libfmapi; do
      [[ -d $dir ]] && { make -j"$jobs" -C "$dir" || exit 1; }
    done &&
    make -j"$jobs" -C libpff
) >>"$log" 2>&1 || fallback "building the patched libpff failed"

built="$src/libpff/.libs/libpff.so.1"
[[ -f $built ]] || fallback "the build gave no libpff.so.1"
cp -L "$built" "$out.tmp" && mv "$out.tmp" "$out" || fallback "cannot write $out"
rm -rf "$src"
echo "libpff: built the patched $(basename "$dsc" .dsc) into $out" >&2

#!/usr/bin/env bash
# Builds the libraries of the browser version with emscripten from Debian's source packages and
# installs them into PREFIX: SDL2, SDL2_ttf with FreeType, Box2D, pixman and cairo (image surface
# only), and SQLite's single-file amalgamation. Each library is built once; a marker file in
# PREFIX says it is done, so later runs take seconds.
# Usage: web/build-deps.sh WORKDIR   (sources in WORKDIR/src, the result in WORKDIR/prefix)
set -euo pipefail
work=$(mkdir -p "$1" && cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
src=$work/src
prefix=$work/prefix
logs=$work/logs
mkdir -p "$src" "$prefix" "$logs"
# One build at a time in a cache that several checkouts share.
exec 8>"$work/.lock"
flock 8
export NODE_PATH=/usr/share/nodejs
export EM_PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# HOOPVALE_WEB_JOBS caps the parallel jobs (a shared machine); every core by default.
jobs=${HOOPVALE_WEB_JOBS:-$(nproc)}

# Source packages come through a private apt configuration whose deb-src entries are the
# machine's own configured package sources (every "deb" entry of /etc/apt/sources.list and
# sources.list.d, one-line or deb822 form, read as "deb-src"), so the system's own sources stay
# untouched and no host is named here.
apt_dir=$work/apt
if [ ! -f "$apt_dir/.updated" ]; then
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
  : >"$apt_dir/sources.list"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$f" >>"$apt_dir/sources.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Stanzas whose Types hold "deb" also serve "deb-src"; disabled ones stay disabled.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*(^|[[:space:]])deb([[:space:]]|\n|$)/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' \
      "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  if ! grep -qs . "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.sources; then
    echo "web deps: the machine has no configured package sources to fetch source packages from" >&2
    exit 1
  fi
  cat >"$apt_dir/apt.conf" <<CONF
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
CONF
  APT_CONFIG=$apt_dir/apt.conf apt-get update -qq
  touch "$apt_dir/.updated"
fi

# fetch PACKAGE: downloads the source package (no unpacking of Debian's patches: the upstream
# tarball is what we build) and extracts its upstream tarball into $src.
fetch() {
  local pkg=$1
  if ! ls "$src/${pkg}"_*.orig.tar.* >/dev/null 2>&1; then
    # (apt may warn that it downloads unsandboxed as root, or miss an unused diff: harmless)
    (cd "$src" && APT_CONFIG=$apt_dir/apt.conf apt-get source -qq --download-only "$pkg" \
      >"$logs/fetch-$pkg.log" 2>&1 || true)
  fi
  local tarball
  tarball=$(ls "$src/${pkg}"_*.orig.tar.* | grep -v -e '-ft2demos' -e '-ft2docs' -e '-www' -e '\.asc$')
  tarball=${tarball%%$'\n'*}
  [ -f "$tarball" ] || { echo "web deps: no source tarball for $pkg (see $logs/fetch-$pkg.log)" >&2; exit 1; }
  tar -C "$src" -xf "$tarball"
  tar -tf "$tarball" >"$logs/files-$pkg.txt"
  local first
  first=$(sed -n 1p "$logs/files-$pkg.txt")
  echo "${first%%/*}"
}

step() {  # step NAME: true when NAME still has to be built
  [ ! -f "$prefix/.done-$1" ]
}
done_step() { touch "$prefix/.done-$1"; echo "web deps: $1 ready"; }

# Built for size: SDL's code runs little per frame in the page, and its size is downloaded.
if step sdl2-small; then
  echo "web deps: building SDL2 (the first build also fills emscripten's cache; a few minutes)"
  d=$(fetch libsdl2)
  rm -rf "$work/b/sdl2"
  emcmake cmake -S "$src/$d" -B "$work/b/sdl2" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF \
    >"$logs/sdl2.log" 2>&1
  cmake --build "$work/b/sdl2" -j "$jobs" >>"$logs/sdl2.log" 2>&1
  cmake --install "$work/b/sdl2" >>"$logs/sdl2.log" 2>&1
  done_step sdl2-small
fi

# Only the modules a TrueType font needs (web/freetype-modules.h), built for size.
if step freetype-truetype; then
  d=$(fetch freetype)
  cp "$repo/web/freetype-modules.h" "$src/$d/include/freetype/config/ftmodule.h"
  rm -rf "$work/b/freetype"
  emcmake cmake -S "$src/$d" -B "$work/b/freetype" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_DISABLE_PNG=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_ZLIB=ON >"$logs/freetype.log" 2>&1
  cmake --build "$work/b/freetype" -j "$jobs" >>"$logs/freetype.log" 2>&1
  cmake --install "$work/b/freetype" >>"$logs/freetype.log" 2>&1
  done_step freetype-truetype
fi

if step sdl2-ttf; then
  d=$(fetch libsdl2-ttf)
  emcmake cmake -S "$src/$d" -B "$work/b/ttf" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DSDL2TTF_HARFBUZZ=OFF -DSDL2TTF_VENDORED=OFF -DSDL2TTF_SAMPLES=OFF \
    >"$logs/ttf.log" 2>&1
  cmake --build "$work/b/ttf" -j "$jobs" >>"$logs/ttf.log" 2>&1
  cmake --install "$work/b/ttf" >>"$logs/ttf.log" 2>&1
  done_step sdl2-ttf
fi

if step box2d-userdata64; then
  d=$(fetch box2d)
  # 64-bit user data (web/compat/b2_user_settings.h): the game keeps whole object ids there.
  rm -rf "$work/b/box2d"
  emcmake cmake -S "$src/$d" -B "$work/b/box2d" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="-DB2_USER_SETTINGS -I$repo/web/compat" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBOX2D_BUILD_UNIT_TESTS=OFF -DBOX2D_BUILD_TESTBED=OFF \
    -DBOX2D_BUILD_DOCS=OFF >"$logs/box2d.log" 2>&1
  cmake --build "$work/b/box2d" -j "$jobs" >>"$logs/box2d.log" 2>&1
  cmake --install "$work/b/box2d" >>"$logs/box2d.log" 2>&1
  done_step box2d-userdata64
fi

# The general compositing path clears only the scanline room a span uses (web/patches).
if step pixman-scanline; then
  d=$(fetch pixman)
  (cd "$src/$d" && patch -p1 -s <"$repo/web/patches/pixman-scanline.patch") >"$logs/pixman.log" 2>&1
  (cd "$src/$d" && emconfigure ./configure --prefix="$prefix" --host=i686-pc-linux-gnu \
    --disable-shared --enable-static --disable-openmp --disable-mmx --disable-sse2 \
    --disable-ssse3 --disable-vmx --disable-arm-simd --disable-arm-neon --disable-arm-a64-neon \
    --disable-arm-iwmmxt --disable-mips-dspr2 --disable-gtk --disable-libpng \
    --disable-loongson-mmi && emmake make -j "$jobs" -C pixman && emmake make -C pixman install &&
    mkdir -p "$prefix/lib/pkgconfig" && cp pixman-1.pc "$prefix/lib/pkgconfig/") \
    >>"$logs/pixman.log" 2>&1
  done_step pixman-scanline
fi

if step cairo-unwind; then
  d=$(fetch cairo)
  # Curves call their line callbacks through a pointer of another type, which WebAssembly
  # traps on: the first patch gives them callbacks of the right type. The scan converters
  # unwind from an allocation failure with longjmp, which the browser build emulates by
  # routing every call of the function holding the setjmp through JavaScript: the second
  # patch moves their work out of that function, so it makes one such call (web/patches).
  (cd "$src/$d" && patch -p1 -s <"$repo/web/patches/cairo-spline-callbacks.patch" &&
    patch -p1 -s <"$repo/web/patches/cairo-unwind.patch") >"$logs/cairo.log" 2>&1
  # The image surface is all the game draws into; every other backend stays out.
  (cd "$src/$d" && emconfigure ./configure --prefix="$prefix" --host=i686-pc-linux-gnu \
    --disable-shared --enable-static --without-x --disable-xlib --disable-xcb \
    --disable-xlib-xrender --disable-ft --disable-fc --disable-png --disable-svg --disable-pdf \
    --disable-ps --disable-script --disable-interpreter --disable-trace --disable-gobject \
    --disable-full-testing --disable-valgrind --disable-egl --disable-glx --disable-wgl \
    --disable-quartz --disable-atomic ax_cv_c_float_words_bigendian=no &&
    emmake make -j "$jobs" -C src && emmake make -C src install) >>"$logs/cairo.log" 2>&1
  done_step cairo-unwind
fi

if step sqlite; then
  # The amalgamation is generated from the source package with its own build (tclsh).
  d=$(fetch sqlite3)
  (cd "$src/$d" && ./configure && make sqlite3.c) >"$logs/sqlite.log" 2>&1
  mkdir -p "$prefix/sqlite" "$prefix/include"
  cp "$src/$d/sqlite3.c" "$prefix/sqlite/"
  cp "$src/$d/sqlite3.h" "$prefix/include/"
  done_step sqlite
fi

# Header-only libraries come from the system's packages.
mkdir -p "$prefix/include"
for h in nlohmann CLI; do
  [ -e "$prefix/include/$h" ] || cp -r "/usr/include/$h" "$prefix/include/"
done
echo "web deps: all ready in $prefix"

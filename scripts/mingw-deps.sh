#!/usr/bin/env bash
# Builds the third-party libraries of the Windows program as static MinGW-w64
# libraries from Debian's own source packages (apt-get source), into a prefix
# outside the clone that every worktree on the machine shares:
#   /var/cache/vesk-mingw/<key>   (or ${XDG_CACHE_HOME:-~/.cache}/vesk-mingw/<key>
#                                  when /var/cache is not writable; VESK_MINGW_CACHE
#                                  chooses another folder)
# The key is a hash of the source packages' .dsc files, the versions of the
# toolchain packages, this script and the CMake toolchain file: a later run with
# the same key reuses the prefix at once; anything that changes the result
# changes the key.
#   scripts/mingw-deps.sh          builds the prefix when missing; prints its path
#   scripts/mingw-deps.sh --key    prints the key only
# Progress goes to standard error; standard output is only the path. Needs
# source packages enabled for apt (./dev windows does that).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=${VESK_JOBS:-$(nproc 2>/dev/null || echo 2)}
TRIPLE=x86_64-w64-mingw32
TOOLCHAIN=$ROOT/cmake/mingw-w64.cmake

SOURCES=(openssl libarchive cpp-httplib re2 libjpeg-turbo libspng libdeflate giflib)
# Packages whose files end up in the prefix or decide how it is compiled.
TOOL_PACKAGES=(gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
               mingw-w64-x86-64-dev libz-mingw-w64-dev nlohmann-json3-dev googletest nasm cmake unicode-data)

log() { echo "mingw-deps: $*" >&2; }

cache_root() {
  if [ -n "${VESK_MINGW_CACHE:-}" ]; then
    echo "$VESK_MINGW_CACHE"
  elif mkdir -p /var/cache/vesk-mingw 2>/dev/null && [ -w /var/cache/vesk-mingw ]; then
    echo /var/cache/vesk-mingw
  else
    echo "${XDG_CACHE_HOME:-$HOME/.cache}/vesk-mingw"
  fi
}

compute_key() {
  local dsc
  if ! dsc=$(apt-get source --print-uris "${SOURCES[@]}" 2>/dev/null | grep -o "[^ ]*\.dsc [0-9]* SHA256:[0-9a-f]*"); then
    log "apt-get source findet die Quellpakete nicht (deb-src fehlt? ./dev windows richtet es ein)"
    return 1
  fi
  {
    echo "$dsc"
    dpkg-query -W -f='${Package} ${Version}\n' "${TOOL_PACKAGES[@]}"
    sha256sum <"$0"
    sha256sum <"$TOOLCHAIN"
  } | sha256sum | cut -c1-16
}

src() { find "$WORK" -maxdepth 1 -type d -name "$1-*" | head -n1; }

export CC=$TRIPLE-gcc-posix CXX=$TRIPLE-g++-posix AR=$TRIPLE-ar RANLIB=$TRIPLE-ranlib
CFLAGS_COMMON="-O2"
CMAKE_COMMON=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DVESK_MINGW_PREFIX="${P:-}" -DCMAKE_BUILD_TYPE=Release
              -DCMAKE_INSTALL_PREFIX="${P:-}" -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF)

# A pkg-config file, so the program's CMake finds every library the same way on
# both platforms. pc NAME VERSION CFLAGS LIBS
pc() {
  cat >"$P/lib/pkgconfig/$1.pc" <<EOF
prefix=$PREFIX
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: $1
Description: $1 (static, MinGW-w64)
Version: $2
Cflags: -I\${includedir} $3
Libs: -L\${libdir} $4
EOF
}

build_openssl() {
  cd "$(src openssl)"
  # Configure's own CC gets the cross prefix in front: gcc-posix becomes the
  # posix-thread compiler of the toolchain.
  CC=gcc-posix CXX=g++-posix AR=ar RANLIB=ranlib perl Configure mingw64 no-shared no-tests no-module \
    --cross-compile-prefix=$TRIPLE- --prefix="$P" --libdir=lib
  make -j"$JOBS" build_libs
  make install_dev
}

build_libarchive() {
  cd "$(src libarchive)"
  # Every optional codec off but zlib. CMake cannot run the one test program
  # (whether zlib needs ZLIB_WINAPI) when cross-compiling: its answer is given.
  local off=()
  for o in OPENSSL LIBB2 LZ4 LZO LZMA ZSTD BZip2 LIBXML2 EXPAT PCREPOSIX LIBGCC CNG TAR CPIO CAT XATTR ACL ICONV TEST MBEDTLS NETTLE; do
    off+=("-DENABLE_$o=OFF")
  done
  cmake -S . -B build "${CMAKE_COMMON[@]}" "${off[@]}" -DENABLE_ZLIB=ON -DENABLE_WERROR=OFF -DPOSIX_REGEX_LIB=NONE \
    -DZLIB_WINAPI_EXITCODE=1 -DZLIB_WINAPI_EXITCODE__TRYRUN_OUTPUT=
  cmake --build build -j"$JOBS" --target archive_static
  cp build/libarchive/libarchive_static.a "$P/lib/libarchive.a"
  cp libarchive/archive.h libarchive/archive_entry.h "$P/include/"
  pc libarchive 3.6.2 "-DLIBARCHIVE_STATIC" "-larchive -lz -lbcrypt"
}

build_httplib() {
  # Split into declarations and one compiled source with the package's own
  # split.py, as Debian's binary package is built (its installed header is
  # the declarations half of a Linux build). A program's every source then
  # parses only the declarations. Needs OpenSSL's headers.
  cd "$(src cpp-httplib)"
  # The host check of a certificate reads an address such as 127.0.0.1 as a
  # number only where inet_pton exists, and the header assumes MinGW lacks it
  # (old MinGW did; MinGW-w64 has it from Windows Vista on). Without it an
  # address is compared with the certificate's DNS names only, so a server
  # reached by its address and certified for it (an IP entry, as Linux
  # checks it) is refused. The guard goes, so both systems check alike.
  perl -0pi -e 's/#ifndef __MINGW32__\n(\s*if \(inet_pton\(AF_INET6, host_\.c_str\(\).*?\n)#endif\n/$1/s' httplib.h
  if grep -q '__MINGW32__' httplib.h; then
    echo "httplib.h: die MinGW-Ausnahme der Adressprüfung ist noch da" >&2
    return 1
  fi
  /usr/bin/python3 ./split.py -o split
  local defs=(-DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT -D_WIN32_WINNT=0x0A00)
  "$CXX" -std=c++17 -O2 "${defs[@]}" -I"$P/include" -c split/httplib.cc -o httplib.o
  "$AR" rcs "$P/lib/libcpp-httplib.a" httplib.o
  cp split/httplib.h "$P/include/httplib.h"
  pc cpp-httplib 0.11.4 "-DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT" \
    "-lcpp-httplib -lssl -lcrypto -lz -lws2_32 -lcrypt32"
}

build_re2() {
  cd "$(src re2)"
  # The Debian tarball lacks the generated tables; the package's own scripts
  # make them from the Unicode data files of unicode-data.
  perl re2/make_perl_groups.pl >re2/perl_groups.cc
  /usr/bin/python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc
  /usr/bin/python3 re2/make_unicode_groups.py >re2/unicode_groups.cc
  cmake -S . -B build "${CMAKE_COMMON[@]}" -DRE2_BUILD_TESTING=OFF
  cmake --build build -j"$JOBS" --target re2
  cp build/libre2.a "$P/lib/"
  mkdir -p "$P/include/re2"
  cp re2/re2.h re2/set.h re2/stringpiece.h re2/filtered_re2.h "$P/include/re2/"
  pc re2 20220601 "" "-lre2"
}

build_jpeg() {
  cd "$(src libjpeg-turbo)"
  cmake -S . -B build "${CMAKE_COMMON[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm -DCMAKE_INSTALL_LIBDIR=lib
  cmake --build build -j"$JOBS" --target jpeg-static
  cp build/libjpeg.a "$P/lib/"
  cp jpeglib.h jmorecfg.h jerror.h build/jconfig.h "$P/include/"
}

build_spng() {
  cd "$(src libspng)"
  # Its CMakeLists needs the shared target defined; only the static one is built.
  cmake -S . -B build "${CMAKE_COMMON[@]}" -DSPNG_STATIC=ON -DBUILD_EXAMPLES=OFF
  cmake --build build -j"$JOBS" --target spng_static
  cp build/libspng_static.a "$P/lib/libspng.a"
  cp spng/spng.h "$P/include/"
  pc spng 0.7.3 "-DSPNG_STATIC" "-lspng -lz"
}

build_deflate() {
  cd "$(src libdeflate)"
  make -j"$JOBS" CC="$CC" AR="$AR" CFLAGS="$CFLAGS_COMMON" libdeflatestatic.lib
  cp libdeflatestatic.lib "$P/lib/libdeflate.a"
  cp libdeflate.h "$P/include/"
  pc libdeflate 1.14 "" "-ldeflate"
}

build_gif() {
  cd "$(src giflib)"
  # Its Makefile builds only a DLL on Windows: the library's sources go into
  # an archive directly.
  local o=()
  for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    "$CC" $CFLAGS_COMMON -c "$f.c" -o "$f.o" &
    o+=("$f.o")
  done
  wait
  "$AR" rcs "$P/lib/libgif.a" "${o[@]}"
  cp gif_lib.h "$P/include/"
}

build_json() {
  # Header-only, with its CMake package files, which locate the headers
  # relative to themselves.
  cp -r /usr/include/nlohmann "$P/include/"
  mkdir -p "$P/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$P/share/cmake/"
}

build_gtest() {
  cmake -S /usr/src/googletest -B "$WORK/gtest" "${CMAKE_COMMON[@]}" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
    -DCMAKE_INSTALL_LIBDIR=lib
  cmake --build "$WORK/gtest" -j"$JOBS"
  cmake --install "$WORK/gtest" >/dev/null
}

# step NAME: runs build_NAME in a shell of its own (so that errexit holds in
# it, which bash ignores inside a function called as a condition), its output
# in a log that is shown on failure.
step() {
  local t=$SECONDS
  if ! WORK="$WORK" P="$P" PREFIX="$PREFIX" bash "$0" --step "$1" >"$WORK/logs/$1.log" 2>&1; then
    log "$1 fehlgeschlagen:"
    tail -n 40 "$WORK/logs/$1.log" >&2
    return 1
  fi
  log "$1: $((SECONDS - t)) s"
}

if [ "${1:-}" = "--step" ]; then
  # One library, run by step with WORK, P and PREFIX set.
  set -euo pipefail
  "build_$2"
  exit 0
fi

KEY=$(compute_key)
if [ "${1:-}" = "--key" ]; then
  echo "$KEY"
  exit 0
fi
CACHE=$(cache_root)
PREFIX=$CACHE/$KEY
mkdir -p "$CACHE"
if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi
# One build per key on the machine: a second worktree waits and then reuses it.
exec 9>"$CACHE/$KEY.lock"
flock 9
if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

began=$SECONDS
WORK=$(mktemp -d "$CACHE/build-$KEY.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
P=$WORK/prefix
mkdir -p "$P/include" "$P/lib/pkgconfig" "$P/share" "$WORK/logs"
log "baue die Bibliotheken nach $PREFIX (${JOBS} Jobs)"
(cd "$WORK" && apt-get source -qq "${SOURCES[@]}" >"$WORK/logs/source.log" 2>&1) || {
  cat "$WORK/logs/source.log" >&2
  exit 1
}
# OpenSSL is the largest by far and its Makefile keeps the cores busy; the
# others, whose CMake configure steps run one check at a time, build beside it.
step openssl &
ssl=$!
status=0
for lib in json deflate gif spng jpeg re2 libarchive gtest; do
  step "$lib" || status=1
done
wait $ssl || status=1
[ $status -eq 0 ] || exit 1
step httplib

# The prefix's own .pc files name the final folder; OpenSSL's too.
sed -i "s|$P|$PREFIX|g" "$P"/lib/pkgconfig/*.pc
rm -rf "$PREFIX"
mv "$P" "$PREFIX"
touch "$PREFIX/.complete"
log "fertig in $((SECONDS - began)) s: $(du -sh "$PREFIX" | cut -f1)"
echo "$PREFIX"

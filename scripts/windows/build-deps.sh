#!/usr/bin/env bash
# Cross-builds, with Debian's mingw-w64 (posix threads), the libraries the Windows build needs,
# from Debian's own source packages, into a cache folder named by a hash of this script: a second
# run with the same script costs nothing. Prints the folder on its last line.
#
#   product: libcurl (Schannel, no OpenSSL), libxml2, libzmq, brotli, sqlite3, libzip; zlib from
#            libz-mingw-w64-dev
#   tests:   googletest, OpenSSL (the fake site's TLS)
#
# Each library is built with only what the program needs: static, no tools, no docs, no tests.
set -euo pipefail

# All in one function, read whole before it runs: editing this file during a build is harmless.
main() {
  here=$(cd "$(dirname "$0")" && pwd)
  cache_root=${TOMELOOM_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tomeloom-win}
  hash=$(sha256sum "$here/build-deps.sh" | cut -c1-16)
  prefix=$cache_root/deps-$hash
  if [[ -f $prefix/.done ]]; then
    echo "$prefix"
    exit 0
  fi

  triple=x86_64-w64-mingw32
  jobs=${TOMELOOM_JOBS:-2}
  # Sources and build folders are kept between runs of changed versions of this script, so that a
  # change rebuilds only what it touches.
  work=$cache_root/work
  mkdir -p "$work" "$prefix"
  log() { echo "build-deps: $*" >&2; }

  as_root() { if ((EUID == 0)); then "$@"; else sudo "$@"; fi; }

  # Source packages: a deb-src entry made from the machine's own Debian sources, so no mirror is
  # ever written down here.
  ensure_deb_src() {
    if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -qs '^deb-src' /etc/apt/sources.list; then
      return
    fi
    log "adding deb-src entries derived from the existing Debian sources"
    if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
      local f entries=()
      for f in /etc/apt/sources.list.d/*.sources; do
        entries+=("$(sed 's/^Types:.*/Types: deb-src/' "$f")" "")
      done
      printf '%s\n' "${entries[@]}" | as_root tee /etc/apt/sources.list.d/tomeloom-deb-src.sources >/dev/null
    else
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | as_root tee /etc/apt/sources.list.d/tomeloom-deb-src.list >/dev/null
    fi
    as_root apt-get update -q >&2
  }

  # Unpacks Debian's source package $1 into $work/src-$1 (once).
  fetch_source() {
    local package=$1 dir=$work/src-$1
    if [[ ! -d $dir ]]; then
      log "fetching the source package $package"
      rm -rf "$work/dl-$package" && mkdir -p "$work/dl-$package"
      # A security update's source may not be on the mirror yet: fall back to each suite in turn.
      local suite ok=
      for suite in "" $(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^Suites://p'); do
        if (cd "$work/dl-$package" && apt-get source -q "$package${suite:+/$suite}" >/dev/null 2>&1); then
          ok=1
          break
        fi
        rm -rf "${work:?}/dl-$package"/*
      done
      [[ -n $ok ]] || { log "cannot fetch the source of $package"; exit 1; }
      local unpacked
      unpacked=$(find "$work/dl-$package" -mindepth 1 -maxdepth 1 -type d | head -1)
      mv "$unpacked" "$dir"
    fi
    echo "$dir"
  }

  cmake_build() { # name source-dir cmake-args...
    local name=$1 src=$2
    shift 2
    log "building $name"
    local start=$SECONDS
    cmake -S "$src" -B "$work/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >"$work/$name.log" 2>&1 ||
      { tail -40 "$work/$name.log" >&2; exit 1; }
    cmake --build "$work/build-$name" -j"$jobs" >>"$work/$name.log" 2>&1 || { tail -40 "$work/$name.log" >&2; exit 1; }
    cmake --install "$work/build-$name" >>"$work/$name.log" 2>&1 || { tail -40 "$work/$name.log" >&2; exit 1; }
    log "$name built in $((SECONDS - start)) s"
  }

  ensure_deb_src

  # The libraries' own toolchain, kept here so that the cache depends on this script alone.
  cat >"$work/toolchain.cmake" <<CMAKE
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ZLIB_USE_STATIC_LIBS ON)
CMAKE

  total_start=$SECONDS
  sysroot=/usr/$triple
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"

  # zlib: Debian's libz-mingw-w64-dev, linked statically (its import library would need zlib1.dll).
  cat >"$prefix/lib/pkgconfig/zlib.pc" <<PC
Name: zlib
Description: zlib (static, from libz-mingw-w64-dev)
Version: 1.2.13
Cflags: -I$sysroot/include
Libs: -L$prefix/lib -lzstatic
PC
  # Under a name of its own: beside libz.dll.a, -lz would pick the import library.
  cp "$sysroot/lib/libz.a" "$prefix/lib/libzstatic.a"

  src=$(fetch_source brotli)
  cmake_build brotli "$src" -DBROTLI_DISABLE_TESTS=ON -DCMAKE_POLICY_DEFAULT_CMP0053=NEW
  # brotli always builds DLLs beside its static libraries; the static ones spare shipping them.
  rm -f "$prefix"/bin/brotli*.exe "$prefix"/bin/libbrotli*.dll "$prefix"/lib/libbrotli*.dll.a
  for lib in common dec enc; do
    requires=
    [[ $lib != common ]] && requires="Requires: libbrotlicommon"
    cat >"$prefix/lib/pkgconfig/libbrotli$lib.pc" <<PC
Name: libbrotli$lib
Description: Brotli $lib library (static)
Version: 1.0.9
$requires
Cflags: -I$prefix/include
Libs: -L$prefix/lib -lbrotli$lib-static
PC
  done

  src=$(fetch_source curl)
  cmake_build curl "$src" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF \
    -DCURL_STATICLIB=ON -DENABLE_UNICODE=ON -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none

  src=$(fetch_source libxml2)
  # The program hands libxml2 UTF-8 only (Qt does every other encoding), so no iconv and no ICU.
  cmake_build libxml2 "$src" -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF \
    -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_PROGRAMS=OFF \
    -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_MODULES=OFF
  # A static libxml2 needs LIBXML_STATIC wherever its headers are read.
  sed -i -e 's/^Cflags:\(.*\)$/Cflags:\1 -DLIBXML_STATIC/' "$prefix/lib/pkgconfig/libxml-2.0.pc"

  src=$(fetch_source zeromq3)
  # Windows' AF_UNIX header is afunix.h for every compiler, not only for MSVC; wepoll and libzmq
  # spell Windows headers with capitals, which a case-sensitive file system does not forgive.
  sed -i 's/^\(#if defined \|#ifdef \)_MSC_VER$/\1_WIN32/' \
    "$src/src/ipc_address.hpp" "$src/src/ipc_listener.cpp" "$src/src/ipc_connecter.cpp"
  mkdir -p "$work/shim"
  for header in WS2tcpip WinSock2 Windows Mstcpip; do
    echo "#include <${header,,}.h>" >"$work/shim/$header.h"
  done
  cmake_build zeromq "$src" -DCMAKE_CXX_FLAGS="-I$work/shim" -DCMAKE_C_FLAGS="-I$work/shim" \
    -DZMQ_WIN32_WINNT=0x0A00 -DPOLLER=epoll -DWITH_LIBSODIUM=OFF -DENABLE_CURVE=OFF \
    -DBUILD_SHARED=OFF -DBUILD_STATIC=ON -DBUILD_TESTS=OFF -DWITH_DOCS=OFF -DWITH_PERF_TOOL=OFF \
    -DENABLE_CPACK=OFF -DENABLE_DRAFTS=OFF
  cat >"$prefix/lib/pkgconfig/libzmq.pc" <<PC
Name: libzmq
Description: ZeroMQ (static)
Version: 4.3.4
Cflags: -I$prefix/include -DZMQ_STATIC
Libs: -L$prefix/lib -lzmq -lws2_32 -liphlpapi
PC

  src=$(fetch_source sqlite3)
  log "building sqlite3"
  start=$SECONDS
  # Debian ships SQLite's full tree; its one-file amalgamation is generated on this machine (tclsh
  # and the host compiler), then cross-compiled alone.
  mkdir -p "$work/build-sqlite3"
  (
    cd "$work/build-sqlite3"
    if [[ ! -f sqlite3.c ]]; then
      "$src/configure" >"$work/sqlite3.log" 2>&1
      make sqlite3.c >>"$work/sqlite3.log" 2>&1
    fi
    $triple-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 \
      -c sqlite3.c -o sqlite3.o >>"$work/sqlite3.log" 2>&1
    rm -f "$prefix/lib/libsqlite3.a"
    $triple-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o
    cp sqlite3.h sqlite3ext.h "$prefix/include/"
  ) || { tail -40 "$work/sqlite3.log" >&2; exit 1; }
  log "sqlite3 built in $((SECONDS - start)) s"

  src=$(fetch_source libzip)
  # Only deflate and stored entries are written: no encryption, no bzip2, xz or zstd.
  cmake_build libzip "$src" -DZLIB_INCLUDE_DIR="$sysroot/include" -DZLIB_LIBRARY="$prefix/lib/libzstatic.a" \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  cat >"$prefix/lib/pkgconfig/libzip.pc" <<PC
Name: libzip
Description: libzip (static)
Version: 1.7.3
Cflags: -I$prefix/include -DZIP_STATIC
Libs: -L$prefix/lib -lzip -lzstatic -ladvapi32 -lbcrypt
PC

  # Tests only from here on.
  src=$(fetch_source googletest)
  cmake_build googletest "$src" -DINSTALL_GTEST=ON -DBUILD_GMOCK=OFF -Dgtest_force_shared_crt=ON

  src=$(fetch_source openssl)
  log "building openssl"
  start=$SECONDS
  local options=(no-shared no-tests no-engine no-module no-legacy no-dso no-ui-console no-comp
    no-ssl3 no-dtls no-srp no-psk no-ocsp no-cms no-ts no-ct no-idea no-seed no-camellia no-aria
    no-sm2 no-sm3 no-sm4 no-whirlpool no-rc2 no-rc4 no-md4 no-mdc2 no-rmd160 no-bf no-cast no-des
    no-dsa no-siphash no-scrypt no-cmp no-gost)
  (
    cd "$src"
    # Configured anew only when the options change: a new configuration rebuilds everything.
    if [[ "$(cat .tomeloom-options 2>/dev/null)" != "${options[*]}" ]]; then
      CC=$triple-gcc-posix AR=$triple-ar RANLIB=$triple-ranlib RC=$triple-windres \
        ./Configure mingw64 "${options[@]}" --prefix="$work/openssl" --libdir=lib >"$work/openssl.log" 2>&1
      echo "${options[*]}" >.tomeloom-options
    fi
    make -j"$jobs" build_libs >>"$work/openssl.log" 2>&1
    make install_dev INSTALLTOP="$prefix" >>"$work/openssl.log" 2>&1
  ) || { tail -40 "$work/openssl.log" >&2; exit 1; }
  # Installed elsewhere than configured for: the package files must name where they are.
  sed -i "s|^prefix=.*|prefix=$prefix|" "$prefix"/lib/pkgconfig/{openssl,libssl,libcrypto}.pc
  log "openssl built in $((SECONDS - start)) s"

  # cpp-httplib as upstream ships it, one header; Debian's binary package splits it into a library.
  src=$(fetch_source cpp-httplib)
  cp "$src/httplib.h" "$prefix/include/httplib.h"
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<PC
Name: cpp-httplib
Description: cpp-httplib, header-only
Version: 0.11.4
Cflags: -I$prefix/include -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT -DCPPHTTPLIB_BROTLI_SUPPORT
Libs: -L$prefix/lib -lssl -lcrypto -lbrotlienc-static -lbrotlidec-static -lbrotlicommon-static -lzstatic -lcrypt32 -lws2_32 -lgdi32 -luser32 -ladvapi32 -lbcrypt
PC
  # Static libraries in the order they use each other, Windows' own last: pkg-config would put a
  # package's own libraries before those of what it requires.

  # Header-only and the same on every platform: Debian's own (nlohmann-json3-dev, cppzmq-dev).
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp /usr/include/zmq.hpp /usr/include/zmq_addon.hpp "$prefix/include/"
  mkdir -p "$prefix/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

  touch "$prefix/.done"
  log "all dependencies built in $((SECONDS - total_start)) s"
  echo "$prefix"
}

main "$@"

#!/usr/bin/env bash
# Cross-builds OpenCC, the 简繁 converter, with Debian's mingw-w64 (posix threads), as one static
# library with its bundled marisa-trie, and gathers the dictionaries the program's conversions
# need. Prints the folder on its last line:
#
#   lib/libopencc.a, lib/libmarisa.a, include/opencc/, lib/pkgconfig/opencc.pc
#   share/opencc/: the configurations and dictionaries, Debian's own (libopencc-data), so that the
#                  Windows program converts exactly as the Linux one does
#
# Debian's source package of OpenCC cannot be fetched (its tarball is not on the mirror), so the
# source is upstream's, as the npm registry carries it, checked against the hash below before a
# line of it is compiled. 1.1.6, Debian 12's version, was never published there; 1.1.8 is the
# nearest that was, and reads Debian's dictionaries (same format since 1.0).
#
# A cache folder of its own, named by a hash of this script and of Debian's dictionaries: the
# other libraries (build-deps.sh) are not rebuilt when this changes, and a second run costs
# nothing.
set -euo pipefail

# All in one function, read whole before it runs: editing this file during a build is harmless.
main() {
  local version=1.1.8
  local sha256=c77c6fc39ae45a7ff08e6e5ef7f35631e85298289a54bcd047ef21e98457d3ca
  # The conversions the settings offer (conversionNames() in common/user_settings.cpp); the
  # conversion tests check under Wine that each of them loads from what is gathered here.
  local conversions=(s2t t2s s2tw tw2s s2hk hk2s s2twp tw2sp)
  local data=/usr/share/opencc

  here=$(cd "$(dirname "$0")" && pwd)
  cache_root=${TOMELOOM_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tomeloom-win}
  log() { echo "build-opencc: $*" >&2; }
  [[ -f $data/s2t.json ]] || { log "no dictionaries in $data (install libopencc-data)"; exit 1; }
  hash=$({ cat "$here/build-opencc.sh"; (cd "$data" && sha256sum -- *); } | sha256sum | cut -c1-16)
  prefix=$cache_root/opencc-$hash
  if [[ -f $prefix/.done ]]; then
    echo "$prefix"
    exit 0
  fi

  triple=x86_64-w64-mingw32
  jobs=${TOMELOOM_JOBS:-2}
  work=$cache_root/work/opencc
  mkdir -p "$work"
  local start=$SECONDS

  # Fetched once; a tarball that does not match is thrown away, never built.
  local tarball=$work/opencc-$version.tgz
  if ! echo "$sha256  $tarball" | sha256sum -c --status 2>/dev/null; then
    command -v npm >/dev/null || { log "npm is needed to fetch OpenCC's source (install npm)"; exit 1; }
    log "fetching opencc@$version from the npm registry"
    rm -f "$tarball"
    (cd "$work" && npm pack --silent "opencc@$version" --pack-destination "$work" >/dev/null)
    if ! echo "$sha256  $tarball" | sha256sum -c --status; then
      log "opencc-$version.tgz does not have the expected SHA-256; not building it"
      rm -f "$tarball"
      exit 1
    fi
  fi

  rm -rf "$prefix" && mkdir -p "$prefix"/{lib/pkgconfig,include/opencc,share/opencc}
  local src=$work/src
  rm -rf "$src" "$work/obj" && mkdir -p "$src" "$work/obj"
  tar xzf "$tarball" -C "$src" --strip-components=1 package/src package/deps
  local marisa darts rapidjson
  marisa=$(find "$src/deps" -maxdepth 1 -name 'marisa-*' | head -1)
  darts=$(find "$src/deps" -maxdepth 1 -name 'darts-clone*' | head -1)
  rapidjson=$(find "$src/deps" -maxdepth 1 -name 'rapidjson-*' | head -1)
  [[ -n $marisa && -n $darts && -n $rapidjson ]] || { log "the tarball lacks OpenCC's bundled libraries"; exit 1; }

  # OpenCC opens its files by their UTF-8 names through the wide Windows calls only when built
  # by MSVC; built by mingw it hands them to the narrow ones, which read them in the ANSI code
  # page, so a program unzipped into a folder named in Chinese (a user's own, often) could not
  # read its dictionaries on any Windows that does not take UTF-8 as that code page. Mingw has the
  # same wide calls. Only these files choose; they are not read by the program's own code.
  sed -i -e 's/^#ifdef _MSC_VER$/#ifdef _WIN32/' -e 's/<Windows.h>/<windows.h>/' \
    "$src/src/UTF8Util.hpp" "$src/src/SerializableDict.hpp"
  # libstdc++ opens a file stream by a wide C string, not by a std::wstring as MSVC's does.
  sed -i 's/std::ifstream ifs(UTF8Util::GetPlatformString(prefixedFileName));/std::ifstream ifs(UTF8Util::GetPlatformString(prefixedFileName).c_str());/' \
    "$src/src/Config.cpp"
  if [[ $(grep -c '^#ifdef _WIN32$' "$src/src/UTF8Util.hpp") != 3 ||
    $(grep -c '^#ifdef _WIN32$' "$src/src/SerializableDict.hpp") != 1 ||
    $(grep -c 'GetPlatformString(prefixedFileName).c_str())' "$src/src/Config.cpp") != 3 ]]; then
    log "OpenCC's file names are no longer chosen where this script expects"
    exit 1
  fi

  # The npm package carries no build files of OpenCC's own; the library is its src/ folder less
  # the tools, the tests and the Python binding, and marisa is its lib/ folder.
  log "building OpenCC $version"
  local flags=(-O2 -DNDEBUG -std=c++17 -DOpencc_BUILT_AS_STATIC "-DVERSION=\"$version\""
    -I"$src/src" -I"$rapidjson" -I"$darts" -I"$marisa/include" -I"$marisa/lib")
  compile() { # list-of-sources object-folder
    mkdir -p "$2"
    xargs -P "$jobs" -I{} sh -c "$triple-g++-posix $(printf '%q ' "${flags[@]}") -c {} -o $2/\$(basename {}).o" <"$1"
  }
  find "$src/src" -maxdepth 1 -name '*.cpp' ! -name 'py_opencc.cpp' ! -name '*Test*' | sort >"$work/opencc.list"
  find "$marisa/lib" -name '*.cc' | sort >"$work/marisa.list"
  # Sources of one library whose file names clash would overwrite each other's objects.
  for list in opencc marisa; do
    if [[ -n $(xargs -n1 basename <"$work/$list.list" | sort | uniq -d) ]]; then
      log "two $list sources share a file name"
      exit 1
    fi
  done
  compile "$work/opencc.list" "$work/obj/opencc" >"$work/opencc.log" 2>&1 &&
    compile "$work/marisa.list" "$work/obj/marisa" >>"$work/opencc.log" 2>&1 ||
    { tail -40 "$work/opencc.log" >&2; exit 1; }
  [[ $(find "$work/obj/opencc" -name '*.o' | wc -l) == $(wc -l <"$work/opencc.list") &&
    $(find "$work/obj/marisa" -name '*.o' | wc -l) == $(wc -l <"$work/marisa.list") ]] ||
    { tail -40 "$work/opencc.log" >&2; exit 1; }
  $triple-ar rcs "$prefix/lib/libopencc.a" "$work"/obj/opencc/*.o
  $triple-ar rcs "$prefix/lib/libmarisa.a" "$work"/obj/marisa/*.o
  # The headers a user of the library reads, as Debian's libopencc-dev installs them.
  find "$src/src" -maxdepth 1 \( -name '*.hpp' -o -name '*.h' \) ! -name '*Test*' \
    ! -name CmdLineOutput.hpp -exec cp {} "$prefix/include/opencc/" \;
  cat >"$prefix/lib/pkgconfig/opencc.pc" <<PC
prefix=$prefix
pkgdatadir=\${prefix}/share/opencc

Name: opencc
Description: Open Chinese Convert (static, with marisa-trie)
Version: $version
Cflags: -I\${prefix}/include -I\${prefix}/include/opencc -DOpencc_BUILT_AS_STATIC
Libs: -L\${prefix}/lib -lopencc -lmarisa
PC

  # Each conversion's configuration and the dictionaries it names, nothing more.
  local name file
  for name in "${conversions[@]}"; do
    cp "$data/$name.json" "$prefix/share/opencc/"
    for file in $(grep -o '"file": *"[^"]*"' "$data/$name.json" | sed 's/.*"\([^"]*\)"$/\1/' | sort -u); do
      cp "$data/$file" "$prefix/share/opencc/"
    done
  done

  touch "$prefix/.done"
  log "OpenCC built in $((SECONDS - start)) s"
  echo "$prefix"
}

main "$@"

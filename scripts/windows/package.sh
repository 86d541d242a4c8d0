#!/usr/bin/env bash
# The one command for Windows: builds whatever is missing (the libraries from their cache, the
# Windows tree in build-win) and makes dist/tomeloom-<version>-win64.zip: tomeloom.exe, the worker
# beside it (tomeloom-worker.exe: the dispatcher and the jobs), exactly the DLLs they need (followed
# from the imports, recursively), the Qt plugins they load, Qt's own Chinese texts, qt.conf and
# OpenCC's configurations and dictionaries in opencc\ (the library itself is linked in).
# Every executable and DLL goes in stripped: the symbols are of no use on a user's machine and
# were most of the zip (libstdc++-6.dll alone is 23.7 MB with them).
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
cd "$src"
triple=x86_64-w64-mingw32

prefixes=$(bash scripts/windows/prepare.sh | tail -1)
IFS=';' read -r deps qt opencc <<<"$prefixes"
if [[ ! -f build-win/CMakeCache.txt ]]; then
  cmake --preset windows -DTOMELOOM_WIN_PREFIXES="$prefixes" >/dev/null
fi
cmake --build build-win -j"${TOMELOOM_JOBS:-$(nproc)}" --target tomeloom tomeloom-worker

version=$(sed -n 's/^project(Tomeloom VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=tomeloom-$version-win64
stage=build-win/package/$name
rm -rf build-win/package && mkdir -p "$stage"

# Where a DLL of ours may come from; a DLL found in none of them must be one of Windows' own,
# which Wine's copy of the system folder tells.
runtime=$(dirname "$($triple-g++-posix -print-libgcc-file-name)")
search=("$qt/bin" "$deps/bin" "$runtime" "/usr/$triple/lib")
system_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

declare -A seen=()
bundle() { # file: copies the DLLs that `file` imports, and theirs, beside the executables
  local dll found dir
  while read -r dll; do
    local key=${dll,,}
    [[ -n ${seen[$key]:-} ]] && continue
    seen[$key]=1
    found=
    for dir in "${search[@]}"; do
      found=$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)
      [[ -n $found ]] && break
    done
    if [[ -n $found ]]; then
      $triple-strip -o "$stage/$(basename "$found")" "$found"
      bundle "$found"
    elif [[ ! -e $system_dlls/$key && $key != api-ms-win-* ]]; then
      echo "package: $1 needs $dll, which is neither ours nor part of Windows" >&2
      exit 1
    fi
  done < <($triple-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p')
}

# The manifest (UTF-8 code page, long paths, DPI, Common Controls 6) must be inside each program.
for exe in tomeloom.exe tomeloom-worker.exe; do
  $triple-strip -o "$stage/$exe" "build-win/app/$exe"
  for setting in '<activeCodePage' '<longPathAware' '<dpiAwareness' 'Microsoft.Windows.Common-Controls'; do
    # Read straight from the file: `strings | grep -q` under pipefail fails whenever grep stops
    # early and strings gets SIGPIPE.
    if ! grep -qaF -- "$setting" "$stage/$exe"; then
      echo "package: $exe lacks its manifest ($setting)" >&2
      exit 1
    fi
  done
  bundle "$stage/$exe"
done
# Plugins Qt loads by name: the Windows platform, the GIF reader of the loading animation, the
# native style.
for plugin in platforms/qwindows.dll imageformats/qgif.dll styles/qwindowsvistastyle.dll; do
  mkdir -p "$stage/$(dirname "$plugin")"
  $triple-strip -o "$stage/$plugin" "$qt/plugins/$plugin"
  bundle "$stage/$plugin"
done
# Qt's own words (the standard buttons "确定" and "取消" above all) in Chinese. The SDK has no
# translations; Qt's .qm files are the same on every platform, so Debian's serve
# (qttranslations5-l10n, which scripts/install-deps.sh installs).
qm=
for dir in "$qt/translations" /usr/share/qt5/translations; do
  [[ -f $dir/qtbase_zh_CN.qm ]] && { qm=$dir/qtbase_zh_CN.qm; break; }
done
if [[ -z $qm ]]; then
  echo "package: qtbase_zh_CN.qm not found (install qttranslations5-l10n)" >&2
  exit 1
fi
mkdir -p "$stage/translations"
cp "$qm" "$stage/translations/"
# The 简繁 conversions read their configurations and dictionaries from opencc\ beside the program
# (platform::conversionDataFolder()).
if [[ ! -f $opencc/share/opencc/s2t.json ]]; then
  echo "package: OpenCC's dictionaries not found in $opencc/share/opencc" >&2
  exit 1
fi
cp -r "$opencc/share/opencc" "$stage/opencc"
# Qt must look for its plugins and translations beside the program, never where it was built.
printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\nTranslations = translations\r\n' >"$stage/qt.conf"

mkdir -p dist
rm -f "dist/$name.zip"
(cd build-win/package && zip -qr -X "$src/dist/$name.zip" "$name")
echo "package: dist/$name.zip ($(stat -c %s "dist/$name.zip") bytes)"
(cd build-win/package && find "$name" -type f | sort)

#!/usr/bin/env bash
# Builds the Windows program, its tools and its installer on a Debian machine: installs what is
# missing, makes Qt for Windows when the cache lacks it (scripts/windows-qt.sh), cross-builds with the
# windows preset, gathers the program with its Qt libraries and plugins and the mingw runtime, and makes
# build/windows/pagewright-setup-<version>.exe with NSIS. Prints the installer's path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh g++-mingw-w64-x86-64-posix nsis librsvg2-bin imagemagick qt6-base-dev-tools >&2
qt=$(bash scripts/windows-qt.sh)
build=build/windows
cmake --preset windows -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" >&2
cmake --build --preset windows -j "$(nproc)" >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
stage=$build/stage
rm -rf "$stage"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$build/app/pagewright.exe" "$build/station/pagewright-station.exe" "$build/station/pagewright-station-window.exe" \
   "$build/tools/fwu/pagewright-fwu.exe" "$build/tools/record/pagewright-record.exe" "$stage/"
cp "$qt"/bin/Qt6Core.dll "$qt"/bin/Qt6Gui.dll "$qt"/bin/Qt6Widgets.dll "$stage/"
cp "$qt"/plugins/platforms/qwindows.dll "$stage/platforms/"
cp "$qt"/plugins/styles/*.dll "$stage/styles/"
runtime=/usr/lib/gcc/x86_64-w64-mingw32/12-posix
cp "$runtime/libstdc++-6.dll" "$runtime/libgcc_s_seh-1.dll" /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll \
   "$stage/"
cp packaging/copyright "$stage/copyright.txt"

# The installer's own lists: each file installed (its folder in the installation, its name there, its
# source), and removed again by the uninstaller.
(cd "$stage" && find . -type f ! -name '*.nsh*' | sed 's|^\./||' | sort) | while read -r file; do
    printf '!insertmacro PagewrightFile "%s" "%s" "%s"\n' "$(dirname "$file" | sed 's|^\.$||; s|/|\\|g')" \
        "${file//\//\\}" "$PWD/$stage/$file"
done >"$stage/files.nsh.tmp"
{
    (cd "$stage" && find . -type f ! -name '*.nsh*' | sed 's|^\./||' | sort) | while read -r file; do
        printf 'Delete "$INSTDIR\\%s"\n' "${file//\//\\}"
    done
    (cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r) | while read -r dir; do
        printf 'RMDir "$INSTDIR\\%s"\n' "${dir//\//\\}"
    done
} >"$stage/unfiles.nsh"
mv "$stage/files.nsh.tmp" "$stage/files.nsh"

setup=$build/pagewright-setup-$version.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$PWD/$stage" -DICON="$PWD/$build/app/windows-icon/pagewright.ico" \
    -DOUTFILE="$PWD/$setup" packaging/windows/pagewright.nsi >&2
echo "$setup"

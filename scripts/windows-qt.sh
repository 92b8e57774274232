#!/usr/bin/env bash
# Builds Qt for Windows (Core, Gui, Widgets) from Debian's own source package with the mingw-w64 cross
# compiler, against the build machine's Qt tools, and installs it into a cache folder outside the tree.
# The folder's name holds Qt's version and a hash of the options and the toolchain file, so a change of
# either builds afresh and an unchanged cache is reused as it is.
# Usage: scripts/windows-qt.sh            builds when missing, then prints the folder
#        scripts/windows-qt.sh --print    only prints the folder (whether or not it is built)
# PW_QT_WINDOWS_CACHE moves the cache (default ~/.cache/pagewright); PW_QT_WINDOWS_JOBS sets the build's
# parallel jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
qt_version=6.4.2
toolchain=$root/cmake/windows/mingw-w64-x86_64.cmake
options=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DQT_BUILD_BENCHMARKS=OFF
    # The Debian source lacks the tablet header.
    -DFEATURE_tabletevent=OFF
    # The Windows platform plugin of this version does not compile without OpenGL.
    -DINPUT_opengl=desktop
    -DFEATURE_network=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF
    -DFEATURE_testlib=OFF
    -DFEATURE_xml=OFF
    -DFEATURE_vulkan=OFF
    # Everything Qt needs beside Windows itself is built in, so the program carries no other library.
    -DFEATURE_pkg_config=OFF
    -DFEATURE_system_zlib=OFF
    -DFEATURE_system_png=OFF
    -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_freetype=OFF
    -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_doubleconversion=OFF
)
hash=$( { printf '%s\n' "${options[@]}"; cat "$toolchain"; } | sha256sum | cut -c1-12)
cache=${PW_QT_WINDOWS_CACHE:-$HOME/.cache/pagewright}
prefix=$cache/qt-$qt_version-mingw-$hash
if [[ ${1:-} == --print ]]; then
    echo "$prefix"
    exit 0
fi
# The windows preset finds the Qt it was last given as qt-windows beside the builds.
if [[ -f $prefix/lib/cmake/Qt6/qt.toolchain.cmake && -f $prefix/.complete ]]; then
    ln -sfn "$prefix" "$cache/qt-windows"
    echo "$prefix"
    exit 0
fi

bash scripts/deps.sh dpkg-dev g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools cmake ninja-build >&2

work=$cache/qt-$qt_version-mingw-$hash.work
# A build that was cut short (its folder holds a configured tree) goes on where it stopped; anything
# else starts afresh.
if [[ -f $work/build/build.ninja && -f $work/src/CMakeLists.txt ]]; then
    resume=1
else
    resume=0
    rm -rf "$work"
fi
rm -rf "$prefix"
mkdir -p "$work"
start=$SECONDS
if ((resume == 0)); then

# The source comes from the archive the machine installs from: a deb-src line for each of its deb
# sources, in an apt folder of this build's own so the machine's apt setup is left as it is.
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/sources.list.d"
for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    sed 's/^Types: deb$/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
if [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/sources.list"
else
    : >"$apt_dir/sources.list"
fi
apt_options=(-o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives"
             -o "Dir::Etc::SourceList=$apt_dir/sources.list"
             -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "APT::Sandbox::User=root")
echo "=== Qt for Windows: fetching the qt6-base $qt_version source" >&2
apt-get "${apt_options[@]}" update -q >&2
# The same Debian version as the build machine's Qt, whose tools the cross build uses.
host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
if [[ $host_version != "$qt_version"+* ]]; then
    echo "the build machine's Qt is $host_version, not $qt_version" >&2
    exit 1
fi
(cd "$work" && apt-get "${apt_options[@]}" source --download-only -q "qt6-base=$host_version" >&2 &&
    dpkg-source --no-check -x qt6-base_*.dsc src >&2)

echo "=== Qt for Windows: configure" >&2
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$work/src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
    "${launcher[@]}" "${options[@]}" >&2
else
    echo "=== Qt for Windows: going on with the build begun in $work" >&2
fi
echo "=== Qt for Windows: build" >&2
cmake --build "$work/build" -j "${PW_QT_WINDOWS_JOBS:-$(nproc)}" >&2
cmake --install "$work/build" >&2
touch "$prefix/.complete"
ln -sfn "$prefix" "$cache/qt-windows"
rm -rf "$work"
echo "=== Qt for Windows: built in $((SECONDS - start)) s, $(du -sh "$prefix" | cut -f1) installed" >&2
echo "$prefix"

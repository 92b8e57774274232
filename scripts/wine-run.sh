#!/usr/bin/env bash
# Runs a program of the Windows build under Wine: CMake's emulator for the Windows presets, so that
# ctest starts each test program this way. The mingw runtime's libraries (and Qt's, when
# PW_QT_WINDOWS names its folder) are found where they are installed, without copies. The Wine prefix
# is the caller's WINEPREFIX (scripts/windows-test.sh gives the tests one of their own).
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
# No prompt to install Wine's .NET or web-browser parts in a new prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
path='Z:\usr\lib\gcc\x86_64-w64-mingw32\12-posix;Z:\usr\x86_64-w64-mingw32\lib'
if [[ -n ${PW_QT_WINDOWS:-} ]]; then
    path+=";Z:${PW_QT_WINDOWS//\//\\}\\bin"
fi
export WINEPATH=$path${WINEPATH:+;$WINEPATH}
exec /usr/lib/wine/wine64 "$@"

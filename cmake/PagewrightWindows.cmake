# The Windows build's own settings, cross-compiled with mingw-w64.

# The resource compiler gives the program its icon.
enable_language(RC)

# The few POSIX names the file code uses, in their Windows meaning, ahead of every C++ source.
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/platform/windows/include/platform/PosixOnWindows.h>")
# The Windows twins of platform headers (Win32Api.h is the system's API there) are found before the
# POSIX ones by every target, also by those whose own include folder is the tree's root.
add_compile_options(-iquote ${PROJECT_SOURCE_DIR}/platform/windows/include)
# GCC 12 at -O3 sees an overlapping copy in a string concatenation that has none (its bug 105329); the
# Windows build is optimised at -O3 and takes its word for nothing there.
add_compile_options(-Wno-restrict)
# Windows 8 and later: the calls the platform layer makes (CancelIoEx, SetFileInformationByHandle).
add_compile_definitions(_WIN32_WINNT=0x0602 WINVER=0x0602)
# Files opened through the C runtime are binary: its default text mode would turn every "\n" written
# into "\r\n" and end a read at the first Ctrl-Z.
find_file(PW_MINGW_BINMODE binmode.o PATHS ${CMAKE_FIND_ROOT_PATH}/lib NO_DEFAULT_PATH REQUIRED)
add_link_options(${PW_MINGW_BINMODE})

if(PW_BUILD_TESTS)
  # No GoogleTest for Windows is packaged; Debian's source of it (libgtest-dev) is built with the tests.
  set(PW_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source, built for Windows")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${PW_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(target gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${target})
      add_library(GTest::${target} ALIAS ${target})
    endif()
  endforeach()
endif()

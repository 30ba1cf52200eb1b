# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix thread model).
#
#   cmake -S . -B build/mingw -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64-posix.cmake
#
# The executables run under Wine through scripts/wine-run.sh, which keeps the
# Wine prefix inside the build tree (build/<x>/wineprefix), so that a test run
# depends on nothing in the user's home folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(AIFF_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${AIFF_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AIFF_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${AIFF_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${AIFF_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CMake prefixes every test command and try_run with this list.
get_filename_component(AIFF_REPO_ROOT "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${AIFF_REPO_ROOT}/scripts/wine-run.sh;--prefix;${CMAKE_BINARY_DIR}/wineprefix")

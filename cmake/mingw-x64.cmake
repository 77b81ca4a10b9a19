# Cross-build for 64-bit Windows with Debian's mingw-w64; tests run under wine64.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(NPTARVIK6_MINGW_TRIPLE x86_64-w64-mingw32)
set(NPTARVIK6_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

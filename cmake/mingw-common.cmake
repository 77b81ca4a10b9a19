# Shared by mingw-x86.cmake and mingw-x64.cmake, which set NPTARVIK6_MINGW_TRIPLE
# and NPTARVIK6_WINE_ARCH first.
set(CMAKE_SYSTEM_NAME Windows)

# Debian's plain mingw g++ uses the win32 thread model, which lacks std::thread
# and friends that GoogleTest needs; the -posix variants have them.
set(CMAKE_C_COMPILER ${NPTARVIK6_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NPTARVIK6_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NPTARVIK6_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${NPTARVIK6_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in, so programs and DLLs run on a
# Windows (or Wine) that has none of mingw's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# Test programs run under Wine, in one prefix per build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${NPTARVIK6_WINE_ARCH} ${CMAKE_BINARY_DIR}/wineprefix)
if(NPTARVIK6_WINE_ARCH STREQUAL "win32")
  # Debian's 32-bit Wine cannot be installed beside the 64-bit system without
  # adding the i386 architecture, so scripts/lib/wine32.sh unpacks it here.
  set(NPTARVIK6_WINE32_DIR ${CMAKE_BINARY_DIR}/wine32 CACHE PATH
      "Folder with the 32-bit Wine unpacked by scripts/lib/wine32.sh")
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR ${NPTARVIK6_WINE32_DIR})
endif()

# Cross-building the command line for 64-bit Windows with Debian's mingw-w64 (the POSIX
# threads flavour, which std::thread needs). Libraries are looked for in the mingw-w64 tree
# and in the folder the Windows dependencies are built into, never in the host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TWINSCOPE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests, and the programs the build runs, run under Wine (Debian's wine64 keeps its loader
# out of PATH).
find_program(TWINSCOPE_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TWINSCOPE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TWINSCOPE_WINE})
endif()

# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers, the
# "posix" thread variant (the win32-thread variant has no std::mutex).
# Tests run under Wine through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KV_MINGW_PREFIX}-windres)

# Headers and libraries only from the MinGW-w64 tree; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# cmake/wine-run.sh sets Wine up (prefix in the build tree unless
# WINEPREFIX is set, one persistent wine server) and runs the program.
find_program(KV_WINE NAMES wine wine64)
if(KV_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env KV_WINE_DEFAULT_PREFIX=${CMAKE_BINARY_DIR}/wineprefix
        ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
endif()

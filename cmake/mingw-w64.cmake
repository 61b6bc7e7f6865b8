# Cross build for Windows with Debian's mingw-w64, for the target named by
# VCHECK_MINGW_TARGET; the posix thread variant, which std::thread needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${VCHECK_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VCHECK_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${VCHECK_MINGW_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VCHECK_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests run under Wine; its prefix is set up by the caller.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# 32-bit Windows: the DLL that installers load.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VCHECK_MINGW_TARGET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

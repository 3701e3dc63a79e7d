# 32-bit Windows with Debian's MinGW-w64 cross compiler (the "posix" thread
# model, which gives std::thread and std::mutex). Programs built here run
# under Wine on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(FENNOCAP_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${FENNOCAP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FENNOCAP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FENNOCAP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FENNOCAP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthread are linked in, so the libraries and
# programs need nothing beyond the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

find_program(FENNOCAP_WINE NAMES wine)
if(FENNOCAP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FENNOCAP_WINE})
endif()

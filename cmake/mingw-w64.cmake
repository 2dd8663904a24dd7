# Cross-compiles the Windows build with Debian's mingw-w64 (posix threads variant, so that
# std::thread and std::mutex work) into statically linked .exe files that need only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DOVRIN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DOVRIN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DOVRIN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DOVRIN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DOVRIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc, libstdc++ or libwinpthread DLL beside the program: everything is linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The test runner starts the .exe files through Wine.
find_program(DOVRIN_WINE NAMES wine wine64)
if(DOVRIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DOVRIN_WINE})
endif()

# Cross-builds for 64-bit Windows with Debian's MinGW-w64 compiler (the posix
# thread model, which std::thread needs):
#     cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#           -DNLLB_WINDOWS_PREFIX=<where SentencePiece for Windows is installed>
# scripts/build-windows.sh does all of this, SentencePiece included.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NLLB_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NLLB_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NLLB_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${NLLB_MINGW}-windres)

# Libraries and headers for Windows come from the compiler's own tree and the
# prefix the Windows dependencies were installed into; programs (pkg-config,
# the code generators) from the build machine.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NLLB_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${NLLB_MINGW} ${NLLB_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(NLLB_WINDOWS_PREFIX)
  # pkg-config answers for the Windows prefix alone, never with the build
  # machine's own libraries.
  set(ENV{PKG_CONFIG_LIBDIR} ${NLLB_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# One file per program and one for the library: the C and C++ run-times and
# winpthreads are linked in, so nothing but Windows' own DLLs is imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# GCC keeps Windows' 16-byte stack alignment and does not realign it for
# 32- and 64-byte vectors it spills, yet emits aligned moves for them
# (GCC bug 54412): the assembler turns those moves into unaligned ones, which
# cost the same on aligned data and never fault.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# Programs built here run under Wine: ctest, and every build step that runs
# one, goes through it.
find_program(NLLB_WINE64 NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NLLB_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NLLB_WINE64})
endif()

# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 toolchain (posix
# thread model, so std::thread and std::mutex exist).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVESK_MINGW_PREFIX=<prefix> ...
# VESK_MINGW_PREFIX is the folder of the third-party libraries that
# scripts/mingw-deps.sh builds; it may also come from the environment.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VESK_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VESK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VESK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VESK_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VESK_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VESK_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${VESK_MINGW_TRIPLE}-objdump CACHE FILEPATH "")
set(CMAKE_STRIP ${VESK_MINGW_TRIPLE}-strip CACHE FILEPATH "")

# try_compile projects see the same prefix.
if(NOT VESK_MINGW_PREFIX AND DEFINED ENV{VESK_MINGW_PREFIX})
  set(VESK_MINGW_PREFIX $ENV{VESK_MINGW_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESK_MINGW_PREFIX)

# Libraries and headers come only from the prefix and the MinGW sysroot, never
# from the build machine's /usr; programs (perl, nasm, pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH ${VESK_MINGW_PREFIX} /usr/${VESK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only: the program is one self-contained executable that
# imports nothing but Windows' own DLLs. CMake's Windows-GNU platform file
# prefers import libraries (.dll.a) after this file has been read, so zlib,
# the one library with both in the sysroot, is named directly.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_INCLUDE_DIR /usr/${VESK_MINGW_TRIPLE}/include CACHE PATH "")
set(ZLIB_LIBRARY /usr/${VESK_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "")

# pkg-config reads the prefix's .pc files only.
if(VESK_MINGW_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${VESK_MINGW_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

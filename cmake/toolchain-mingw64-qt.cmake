# Cross-build of Qt itself for Windows x64 (scripts/build-windows-qt): the same mingw-w64
# compilers as toolchain-mingw64.cmake, but no -static: Qt is built as DLLs on the shared MinGW
# runtime (libstdc++, libgcc_s, winpthread), which ships beside them. The Qt prefix being built
# comes in the environment (LIRATO_WINDOWS_QT), so the later Qt modules find the earlier ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 $ENV{LIRATO_WINDOWS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No host library may leak in through pkg-config.
set(ENV{PKG_CONFIG_LIBDIR} $ENV{LIRATO_WINDOWS_QT}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

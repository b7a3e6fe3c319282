# Cross-build for Windows x64 with Debian's mingw-w64 (posix thread model: std::thread,
# std::jthread and std::mutex need winpthreads). Everything is linked statically so engine.exe
# and the test programs run on a bare Windows (and under Wine) without the MinGW runtime DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LIRATO_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${LIRATO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LIRATO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LIRATO_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${LIRATO_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${LIRATO_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# The libraries built by scripts/build-windows-deps. The toolchain file is read more than once,
# and try_compile projects do not see cache variables: pass the prefix on in the environment.
if(NOT LIRATO_WINDOWS_DEPS)
  if(DEFINED ENV{LIRATO_WINDOWS_DEPS})
    set(LIRATO_WINDOWS_DEPS $ENV{LIRATO_WINDOWS_DEPS})
  else()
    get_filename_component(LIRATO_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix" ABSOLUTE)
  endif()
endif()
set(ENV{LIRATO_WINDOWS_DEPS} ${LIRATO_WINDOWS_DEPS})

# Qt for Windows, built by scripts/build-windows-qt: in $LIRATO_DEPS_CACHE/windows-qt when that
# cache is used, else in build/windows-qt (LIRATO_WINDOWS_QT names another prefix). The desktop
# app is built only when it is there; Qt's build tools come from the host's Qt 6.4.2.
if(NOT LIRATO_WINDOWS_QT)
  if(DEFINED ENV{LIRATO_WINDOWS_QT})
    set(LIRATO_WINDOWS_QT $ENV{LIRATO_WINDOWS_QT})
  elseif(DEFINED ENV{LIRATO_DEPS_CACHE})
    set(LIRATO_WINDOWS_QT $ENV{LIRATO_DEPS_CACHE}/windows-qt/prefix)
  else()
    get_filename_component(LIRATO_WINDOWS_QT "${CMAKE_CURRENT_LIST_DIR}/../build/windows-qt/prefix" ABSOLUTE)
  endif()
endif()
set(ENV{LIRATO_WINDOWS_QT} ${LIRATO_WINDOWS_QT})
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# Libraries and packages only from the mingw sysroot and our prefixes, never from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${LIRATO_MINGW_TRIPLE} ${LIRATO_WINDOWS_DEPS} ${LIRATO_WINDOWS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must answer from the prefix's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} ${LIRATO_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs run under Wine through our wrapper (private prefix, quiet).
get_filename_component(_lirato_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_lirato_wine_run})

# Windows (mingw-w64 cross build, cmake/toolchain-mingw64.cmake): the system libraries our static
# dependencies and Asio need, which their static archives cannot name themselves.

# Wide-character Windows API by default, no min/max macros, Windows 10 as the floor (Asio asks).
add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00)
# Asio (WebSocket notifications, the test HTTPS server): Winsock.
target_link_libraries(lirato_options INTERFACE ws2_32 mswsock)

# libcurl is static and speaks TLS through Schannel.
find_package(CURL REQUIRED)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES
  ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi)

# OpenSSL (static): Winsock, the certificate store and the system's random source.
find_package(OpenSSL REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 advapi32 user32 bcrypt)

# SDL2 built static and audio-only: its Windows audio drivers and what SDL's core calls.
find_package(SDL2 REQUIRED CONFIG)
if(NOT TARGET SDL2::SDL2 AND TARGET SDL2::SDL2-static)
  add_library(SDL2::SDL2 INTERFACE IMPORTED)
  set_property(TARGET SDL2::SDL2 PROPERTY INTERFACE_LINK_LIBRARIES SDL2::SDL2-static)
endif()

# libmpg123 (static): shlwapi for its Windows path helpers.
find_package(PkgConfig REQUIRED)

# Every dependency comes from Debian packages installed by scripts/install-deps.

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network WebSockets HttpServer DBus Qml
             Quick QuickControls2 Svg Test)
find_package(QCoro6 0.8 REQUIRED COMPONENTS Core Network WebSockets)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(SQLiteCpp REQUIRED)
# Stored records are read with it; the benchmarks' baselines use it too.
find_package(simdjson REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium>=1.0.18)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(WEBRTC REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-sdp-1.0
                  gstreamer-webrtc-1.0 nice)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
# The server's shared database, for nodes that run side by side.
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)

if(TARNWELL_BUILD_TESTS)
    find_package(GTest REQUIRED)
    # Reads back the QR codes the screens draw.
    pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)
endif()
if(TARNWELL_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()

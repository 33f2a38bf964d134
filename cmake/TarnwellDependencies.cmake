# On Linux every dependency comes from Debian packages installed by
# scripts/install-deps; on Windows from the vcpkg manifest (vcpkg.json), whose
# pkgconf finds the pkg-config modules below through CMAKE_PREFIX_PATH.

include(TarnwellDependencyPlan)
if(WIN32)
    set(TW_PLATFORM Windows)
else()
    set(TW_PLATFORM Linux)
endif()
tw_dependency_plan(${TW_PLATFORM} ${TARNWELL_BUILD_TESTS})

find_package(Qt6 6.4 REQUIRED COMPONENTS ${TW_QT_COMPONENTS})
find_package(QCoro6 0.8 REQUIRED COMPONENTS Core Network WebSockets)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(SQLiteCpp REQUIRED)
# Stored records are read with it; the benchmarks' baselines use it too.
find_package(simdjson REQUIRED)
find_package(PkgConfig REQUIRED)
foreach(prefix IN LISTS TW_PKG_PREFIXES)
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${TW_PKG_${prefix}})
endforeach()

if(TARNWELL_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(TARNWELL_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()

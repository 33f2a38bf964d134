# cmake -P: what each platform's build asks for. Windows has no Secret Service, no
# session bus and no zbar; Linux needs all three (the tests' zbar only with tests).
cmake_minimum_required(VERSION 3.25)
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}/../../cmake")
include(TarnwellDependencyPlan)

set(failures 0)
macro(expect condition)
    cmake_language(EVAL CODE "
        if(NOT (${condition}))
            message(SEND_ERROR \"expected: ${condition}\")
            math(EXPR failures \"\${failures} + 1\")
        endif()")
endmacro()

tw_dependency_plan(Windows ON)
expect("NOT DBus IN_LIST TW_QT_COMPONENTS")
expect("NOT SECRET IN_LIST TW_PKG_PREFIXES")
expect("NOT ZBAR IN_LIST TW_PKG_PREFIXES")
expect("WEBRTC IN_LIST TW_PKG_PREFIXES")
expect("HttpServer IN_LIST TW_QT_COMPONENTS")
set(all_windows_modules "")
foreach(prefix IN LISTS TW_PKG_PREFIXES)
    list(APPEND all_windows_modules ${TW_PKG_${prefix}})
endforeach()
expect("NOT libsecret-1 IN_LIST all_windows_modules")

tw_dependency_plan(Linux ON)
expect("DBus IN_LIST TW_QT_COMPONENTS")
expect("SECRET IN_LIST TW_PKG_PREFIXES")
expect("TW_PKG_SECRET STREQUAL libsecret-1")
expect("ZBAR IN_LIST TW_PKG_PREFIXES")
tw_dependency_plan(Linux OFF)
expect("NOT ZBAR IN_LIST TW_PKG_PREFIXES")

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} expectation(s) failed")
endif()
message(STATUS "dependency plans as expected")

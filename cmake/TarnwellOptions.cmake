# Compiler settings shared by every target of the project.

add_library(tw_warnings INTERFACE)
if(MSVC)
    # Standard C++ as GCC reads it: conformance mode, UTF-8 sources (the French
    # texts), __cplusplus told truly, coroutines without the old extension.
    target_compile_options(tw_warnings INTERFACE /W4 /permissive- /utf-8 /Zc:__cplusplus)
    if(TARNWELL_WERROR)
        target_compile_options(tw_warnings INTERFACE /WX)
    endif()
else()
    target_compile_options(tw_warnings INTERFACE -Wall -Wextra -Wpedantic)
    if(TARNWELL_WERROR)
        target_compile_options(tw_warnings INTERFACE -Werror)
    endif()
endif()

if(TARNWELL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Every project target gets the warnings and the project root on its include path,
# so headers are included as "crypto/envelope.h", "storage/vault.h", ...
if(TARNWELL_FUZZ)
    # Libraries get coverage instrumentation; only the fuzz targets link libFuzzer's main.
    # No UBSan here: clang 14 cannot compile coroutines with it ("Cannot represent a
    # difference across sections", LLVM #49689); the GCC sanitizer build keeps it.
    add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address)
endif()

function(tw_library name)
    add_library(${name} ${ARGN})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PRIVATE tw_warnings)
endfunction()

function(tw_check_server_url url)
    if(url MATCHES "^https://[^/]+")
        return()
    endif()
    if(url MATCHES "^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?/?$")
        return()
    endif()
    message(FATAL_ERROR
        "TARNWELL_SERVER_URL='${url}': only https:// URLs, or http:// on loopback, are allowed")
endfunction()

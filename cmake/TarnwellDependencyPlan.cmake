# What the build needs from outside, for one platform: the Qt modules and the
# pkg-config modules (by the prefix their imported target takes). One list, read
# by TarnwellDependencies.cmake and by a script test that asks it for Windows on
# a Linux machine.
#
#   tw_dependency_plan(<Linux|Windows> <tests ON|OFF>)
# sets TW_QT_COMPONENTS, TW_PKG_PREFIXES and, for each prefix P, TW_PKG_<P> (its
# modules) in the caller's scope.
function(tw_dependency_plan platform with_tests)
    set(qt Core Gui Widgets Network WebSockets HttpServer Qml Quick QuickControls2 Svg Test)
    set(prefixes SODIUM BROTLI WEBRTC QRENCODE LIBPQ)
    set(SODIUM "libsodium>=1.0.18")
    set(BROTLI libbrotlienc libbrotlidec)
    set(WEBRTC gstreamer-1.0 gstreamer-sdp-1.0 gstreamer-webrtc-1.0 nice)
    set(QRENCODE libqrencode)
    # The server's shared database, for nodes that run side by side.
    set(LIBPQ libpq)
    if(platform STREQUAL "Linux")
        # The Secret Service and the desktop's notifications and portals are on the bus.
        list(APPEND qt DBus)
        list(APPEND prefixes SECRET)
        set(SECRET libsecret-1)
        if(with_tests)
            # Reads back the QR codes the screens draw (no Windows build of it).
            list(APPEND prefixes ZBAR)
            set(ZBAR zbar)
        endif()
    elseif(NOT platform STREQUAL "Windows")
        message(FATAL_ERROR "tw_dependency_plan: Linux or Windows, not ${platform}")
    endif()
    set(TW_QT_COMPONENTS ${qt} PARENT_SCOPE)
    set(TW_PKG_PREFIXES ${prefixes} PARENT_SCOPE)
    foreach(prefix IN LISTS prefixes)
        set(TW_PKG_${prefix} ${${prefix}} PARENT_SCOPE)
    endforeach()
endfunction()

# Install rules and the Debian packages: "tarnwell" (the desktop program),
# "tarnwell-server" (the reference server as a service) and "tarnwell-cli".
# Run through scripts/package; dependencies come from dpkg-shlibdeps.

include(GNUInstallDirs)
set(tw_packaging "${PROJECT_SOURCE_DIR}/packaging")
set(tw_generated "${PROJECT_BINARY_DIR}/packaging")

# Each package's changelog, compressed reproducibly as Debian wants it.
foreach(package tarnwell tarnwell-server tarnwell-cli)
    set(PACKAGE ${package})
    configure_file("${tw_packaging}/changelog.in" "${tw_generated}/${package}/changelog" @ONLY)
    add_custom_command(OUTPUT "${tw_generated}/${package}/changelog.gz"
        COMMAND gzip -9nf -k "${tw_generated}/${package}/changelog"
        DEPENDS "${tw_generated}/${package}/changelog"
        COMMENT "Changelog of ${package}")
    list(APPEND tw_changelogs "${tw_generated}/${package}/changelog.gz")
endforeach()
# The manual pages, compressed the same way.
foreach(page tarnwell tarnwell-server tarnwell-cli)
    add_custom_command(OUTPUT "${tw_generated}/${page}.1.gz"
        COMMAND gzip -9n -c "${tw_packaging}/man/${page}.1" > "${tw_generated}/${page}.1.gz"
        DEPENDS "${tw_packaging}/man/${page}.1"
        COMMENT "Manual page of ${page}")
    list(APPEND tw_changelogs "${tw_generated}/${page}.1.gz")
endforeach()
add_custom_target(tw_package_docs ALL DEPENDS ${tw_changelogs})
configure_file("${tw_packaging}/works.orvik.tarnwell.metainfo.xml"
               "${tw_generated}/works.orvik.tarnwell.metainfo.xml" @ONLY)

function(tw_install_docs package component)
    install(FILES "${tw_packaging}/copyright" "${tw_generated}/${package}/changelog.gz"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${package}" COMPONENT ${component})
endfunction()

# The desktop program, its menu entry, icons and AppStream description.
install(TARGETS tarnwell RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT desktop)
install(FILES "${tw_packaging}/${TARNWELL_APP_ID}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT desktop)
install(FILES "${tw_generated}/${TARNWELL_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT desktop)
foreach(icon "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
    string(REPLACE ":" ";" parts "${icon}")
    list(GET parts 0 size)
    list(GET parts 1 file)
    install(FILES "${PROJECT_SOURCE_DIR}/host/icons/${file}"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps"
            RENAME "${TARNWELL_APP_ID}.png" COMPONENT desktop)
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/ui/qml/logo.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME "${TARNWELL_APP_ID}.svg" COMPONENT desktop)
tw_install_docs(tarnwell desktop)
install(FILES "${tw_generated}/tarnwell.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
        COMPONENT desktop)

# The server: a systemd service with its configuration in /etc.
install(TARGETS tarnwell-server RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT server)
install(FILES "${tw_packaging}/tarnwell-server.service"
        DESTINATION "lib/systemd/system" COMPONENT server)
install(FILES "${tw_packaging}/tarnwell-server.conf"
        DESTINATION "/etc/tarnwell-server" COMPONENT server)
tw_install_docs(tarnwell-server server)
install(FILES "${tw_packaging}/examples/nginx.conf"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/tarnwell-server/examples" COMPONENT server)
install(FILES "${tw_generated}/tarnwell-server.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
        COMPONENT server)

# The command-line client.
tw_install_docs(tarnwell-cli cli)
install(FILES "${tw_generated}/tarnwell-cli.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
        COMPONENT cli)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tarnwell")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tarnwell")
set(CPACK_PACKAGE_CONTACT "Tarnwell <paquets@orvik.works>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL desktop server cli)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarnwell <paquets@orvik.works>")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tarnwell.orvik.works")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME "tarnwell")
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION "Encrypted messenger for companies
 Tarnwell lets the people who act for a company talk in the groups of their
 communities. Every message is encrypted and signed on the sending device for
 every device of every recipient; documents travel device to device.")
# Loaded at run time, so dpkg-shlibdeps cannot see them: QML modules, the SVG
# image plugin (the sign-in logo), the WebRTC elements and the French texts of
# Qt's dialogs.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-templates, qml6-module-qtquick-controls, qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, libqt6svg6, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice, qt6-translations-l10n")
# The desktop's own file dialogs where a portal runs; the program's own elsewhere;
# emoji in colour for reactions.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS
    "gnome-keyring, qt6-xdgdesktopportal-platformtheme, xdg-desktop-portal, fonts-noto-color-emoji")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME "tarnwell-server")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION "net")
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Tarnwell reference server
 Relays encrypted messages between the devices of Tarnwell users and keeps no
 history. Runs as a systemd service with its own dynamic user, listening on
 127.0.0.1 until its configuration says otherwise.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${tw_packaging}/server/postinst;${tw_packaging}/server/prerm;${tw_packaging}/server/postrm;${tw_packaging}/server/conffiles")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME "tarnwell-cli")
set(CPACK_COMPONENT_CLI_DESCRIPTION "Tarnwell command-line client
 The Tarnwell messenger without a screen, for scripts, bots and operators:
 end-to-end encryption, history only on the device, documents peer to peer,
 results as JSON lines.")
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice")

include(CPack)

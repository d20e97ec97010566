# Installation under a prefix (/usr for the Debian package) and the package itself (CPack's DEB
# generator; scripts/package.sh builds it).
#
# The program and its companions live together in <prefix>/lib/quorvella, since each finds the
# others beside itself (the login launcher, the share program, ClickTracker/Tapglimmer); the two
# commands a user types are links in <prefix>/bin. The stand-in web service is not installed.
include(GNUInstallDirs)
# Installing (and so packaging) builds only what it installs, not every test of the build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# Programs' private folders are in <prefix>/lib, not the multiarch library folder.
set(QV_PROGRAM_DIR "lib/quorvella")

install(TARGETS quorvella quorvella-launcher quorvella-share bootwhistle quorvella-read-text
        RUNTIME DESTINATION ${QV_PROGRAM_DIR})
install(TARGETS Tapglimmer RUNTIME DESTINATION ${QV_PROGRAM_DIR}/ClickTracker)
# The modules the program opens on first use, beside it, each with the digest it is checked by
# (rewritten for the stripped module by QvPackageStage.cmake).
set(_qv_modules quorvella-imaging quorvella-camera-effects quorvella-multimedia)
install(TARGETS ${_qv_modules} LIBRARY DESTINATION ${QV_PROGRAM_DIR})
foreach(_qv_module IN LISTS _qv_modules)
    install(FILES $<TARGET_FILE:${_qv_module}>.sha256 DESTINATION ${QV_PROGRAM_DIR})
endforeach()
foreach(command quorvella quorvella-share)
    install(CODE "
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(CREATE_LINK \"../${QV_PROGRAM_DIR}/${command}\"
             \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${command}\" SYMBOLIC)")
endforeach()

set(_qv_desktop ${PROJECT_SOURCE_DIR}/resources/desktop)
# The desktop entry is named after the application's id (its metainfo's and its bus name). It
# claims links of the "quorvella" scheme and no file type; KDE's file manager offers sharing and
# annotating through the service menus.
install(FILES ${_qv_desktop}/com.quorvella.Quorvella.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_qv_desktop}/quorvella-servicemenu.desktop
              ${_qv_desktop}/quorvella-servicemenu-annotate.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kio/servicemenus)
install(FILES ${_qv_desktop}/com.quorvella.Quorvella.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_qv_desktop}/quorvella.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256 512)
    install(FILES ${_qv_desktop}/icons/${size}x${size}/quorvella.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Shell completions: the options come from the command's own --help when a completion runs, so
# they are always those of the installed program. bash-completion loads a command's completion
# by its name, zsh by its #compdef line; fish makes its own from the manual page.
# quorvella-share's is the same file, by a link of its name.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/package-files)
file(CREATE_LINK quorvella ${PROJECT_BINARY_DIR}/package-files/quorvella-share SYMBOLIC)
install(FILES ${_qv_desktop}/completions/quorvella ${PROJECT_BINARY_DIR}/package-files/quorvella-share
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${_qv_desktop}/completions/_quorvella
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

# The bus interface: its description where D-Bus tools look for it, and the service file with
# which the session bus starts the program for a call to its name (the command, with the mark
# of a start that stays in the tray, as a start at login does).
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/package-files/com.quorvella.Quorvella.xml
                   COMMAND qv_bus_interface > ${PROJECT_BINARY_DIR}/package-files/com.quorvella.Quorvella.xml
                   DEPENDS qv_bus_interface
                   VERBATIM)
add_custom_target(qv_bus_interface_file ALL
                  DEPENDS ${PROJECT_BINARY_DIR}/package-files/com.quorvella.Quorvella.xml)
install(FILES ${PROJECT_BINARY_DIR}/package-files/com.quorvella.Quorvella.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
install(CODE "
    set(QV_COMMAND \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quorvella\")
    configure_file(\"${_qv_desktop}/com.quorvella.Quorvella.service.in\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/com.quorvella.Quorvella.service\"
        @ONLY)")

# Manual pages and the package's changelog go in compressed, as Debian's policy asks (gzip -9n:
# no name or time stamp, so the package is reproducible).
set(_qv_gz ${PROJECT_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${_qv_gz})
find_program(QV_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${_qv_gz}/quorvella.1.gz ${_qv_gz}/quorvella-share.1.gz
                          ${_qv_gz}/changelog.gz
                   COMMAND ${QV_GZIP} -9nc ${_qv_desktop}/quorvella.1 > ${_qv_gz}/quorvella.1.gz
                   COMMAND ${QV_GZIP} -9nc ${_qv_desktop}/quorvella-share.1
                           > ${_qv_gz}/quorvella-share.1.gz
                   COMMAND ${QV_GZIP} -9nc ${_qv_desktop}/changelog > ${_qv_gz}/changelog.gz
                   DEPENDS ${_qv_desktop}/quorvella.1 ${_qv_desktop}/quorvella-share.1
                           ${_qv_desktop}/changelog
                   VERBATIM)
add_custom_target(qv_package_files ALL
                  DEPENDS ${_qv_gz}/quorvella.1.gz ${_qv_gz}/quorvella-share.1.gz
                          ${_qv_gz}/changelog.gz)
install(FILES ${_qv_gz}/quorvella.1.gz ${_qv_gz}/quorvella-share.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_qv_desktop}/copyright ${_qv_gz}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvella)
# The lintian tags kept on purpose, each with its reason.
install(FILES ${_qv_desktop}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME quorvella)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvella)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Quorvella developers <packages@quorvella.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "capture, record and share the screen")
# The synopsis comes from the summary above; these are the lines under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quorvella lives in the panel's tray. It takes screenshots of a region, a
window, the whole screen or a scrolling page, annotates and styles them, and
records the screen with the computer's sound, the microphone and a camera
bubble. Recordings upload while they are made, and the share link is on the
clipboard moments after the recording stops. Files, folders, notes and
clipboard content upload the same way; failed uploads are kept for another
try.
.
Uploading and sharing need an account with the Quorvella web service.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvella.com")
# The libraries the binaries link come from dpkg-shlibdeps; what the program loads or runs by
# name comes here: Qt's SQLite driver and SVG support (plug-ins), the GIF joiner, Tesseract's
# English data for finding sensitive text, and the packages of the libraries opened on first use
# by name (FFmpeg's, libheif, libcurl, libarchive, libsodium, PipeWire, libcmark, the
# Secret Service's libsecret), from the one list of them that the code opens
# (QvRuntimeLibraries.cmake). The libraries the binaries link are added by QvPackageStage.cmake
# (below).
list(JOIN QV_RUNTIME_PACKAGES ", " _qv_runtime_depends)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6sql6-sqlite, libqt6svg6, gifsicle, tesseract-ocr-eng, ${_qv_runtime_depends}")
# A Wayland session needs Qt's Wayland platform, and the portal with a backend of the desktop for
# screenshots and recordings. Qt reads WebP and TIFF pictures (which the file manager's
# "Annotate with Quorvella" offers) only with its image format plug-ins.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "xdg-utils, xdg-desktop-portal, xdg-desktop-portal-gtk | xdg-desktop-portal-gnome | xdg-desktop-portal-kde | xdg-desktop-portal-wlr, qt6-wayland, qt6-image-formats-plugins, gnome-keyring | kwalletmanager, fonts-noto-color-emoji")
# Stripping and the libraries' Depends, as debhelper does them.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/QvPackageStage.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Only the program's own files: the tests and tools of the build have no install rules.
include(CPack)

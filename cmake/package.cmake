# What the Debian package installs, and the package itself (`cpack -G DEB` in the build
# folder). Paths are relative to the prefix, /usr in the package: the program finds
# its help documents under ../share/corvaso-terminal beside its own folder.
include(GNUInstallDirs)
install(FILES assets/corvaso-terminal.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# Launchers name "Icon=corvaso-terminal": the hicolor theme is where every desktop looks.
install(FILES assets/corvaso-terminal.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES docs/USER-GUIDE.md docs/SCRIPTING-GUIDE.md docs/LUA-SCRIPTING.md docs/CAPABILITIES.md docs/BUILDING.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvaso-terminal/docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvaso-terminal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Corvaso Terminal maintainers <maintainers@corvaso-terminal.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Terminal emulator and connection manager")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the two programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "openssh-client, libsecret-tools, pkexec | policykit-1, python3")
include(CPack)

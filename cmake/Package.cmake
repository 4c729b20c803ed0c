# The Debian package: `cpack -G DEB` in a configured build directory writes
# tavlo-server_<version>_<arch>.deb, installing under /usr. dpkg-shlibdeps
# works out the library dependencies of the programs; sqlite3 is added by
# hand, since the launcher prepares the database with it, and wx3.2-i18n,
# the toolkit's translation catalogs, which the window loads at start-up for
# its Hungarian button labels and toolkit messages (without it they are English).
set(TAVLO_PACKAGE_CONTACT "Tavlo developers <dev@tavlo.hu>" CACHE STRING
  "Maintainer of the Debian package (name <address>)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavlo-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tavlo)
set(CPACK_PACKAGE_CONTACT ${TAVLO_PACKAGE_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "usage-time server for a computer room")
# The long description; the summary line above comes first on its own.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tavlo is the attendant's desktop program for a computer room of eight client
PCs. The clients connect to it over TCP port 7000; from its Hungarian-language
window the attendant hands a machine minutes of usage time, announces a user or
sends it a text, and every hand-out is appended to an SQLite usage log.
The tavlo launcher, the Tavlo menu entry, keeps the address list and the log
in ~/.local/share/tavlo. The package also holds tavlo-client, a command-line
client machine that shows what a running server sends, and tavlo-report,
which prints a usage report from the log.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME tavlo-server)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "sqlite3, wx3.2-i18n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# The Debian packages: `cpack -G DEB` in a build directory configured for
# the prefix /usr writes one package per install component, installing
# under /usr (and /etc):
#   tavlo-server_<version>_<arch>.deb   the counter's PC (the server component)
#   tavlo-station_<version>_<arch>.deb  each client PC (the station component)
# dpkg-shlibdeps works out the library dependencies of the programs. Added by
# hand: for the server sqlite3, since the launcher prepares the database with
# it; for both wx3.2-i18n, the toolkit's translation catalogs, which the
# windows load at start-up for their Hungarian button labels and toolkit
# messages (without it they are English). The station needs nothing of the
# server's package.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavlo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tavlo)
set(CPACK_PACKAGE_CONTACT ${TAVLO_MAINTAINER})
# Both packages are built from one source, whose name the changelog carries.
set(CPACK_DEBIAN_PACKAGE_SOURCE tavlo)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The station's files under /etc are installed by their absolute place, into
# the package's tree rather than the building machine's.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server station)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each description's first line is the package's summary.
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tavlo-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
# GTK only recommends its image library's SVG loader, which its theme needs
# for check marks, radio bullets and symbolic icons.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "sqlite3, wx3.2-i18n, librsvg2-common")
set(CPACK_DEBIAN_SERVER_DESCRIPTION "usage-time server for a computer room
Tavlo is the attendant's desktop program for a computer room of eight client
PCs. The clients connect to it over TCP port 7000; from its Hungarian-language
window the attendant hands a machine minutes of usage time, announces a user or
sends it a text, and every hand-out is appended to an SQLite usage log.
The tavlo launcher, the Tavlo menu entry, keeps the address list and the log
in ~/.local/share/tavlo. The package also holds tavlo-client, a command-line
client machine that shows what a running server sends, and tavlo-report,
which prints a usage report from the log or, from a menu entry of its own,
shows it in a window with charts of the time used.")

set(CPACK_DEBIAN_STATION_PACKAGE_NAME tavlo-station)
set(CPACK_DEBIAN_STATION_PACKAGE_SECTION net)
# The service needs systemd: its unit, logind, and systemd-sysusers for its
# user. (deb-systemd-helper, which its maintainer scripts call, is in
# init-system-helpers, which every Debian system has.)
# librsvg2-common: as for the server.
set(CPACK_DEBIAN_STATION_PACKAGE_DEPENDS "wx3.2-i18n, systemd, librsvg2-common")
set(CPACK_DEBIAN_STATION_DESCRIPTION "client PC lock for a Tavlo computer room
tavlo-station runs on each client PC of a room whose counter runs the Tavlo
server. Its system service, tavlo-stationd, keeps the PC's time and locks
the active desktop session (every monitor, the keyboard and the pointer)
until the attendant hands it time, then shows the time left and the user's
name in a small corner window, warns 5 and 1 minute before the end, shows
the counter's messages, and locks again when the time is up. Its windows
are drawn by a process of a system user of its own, which the room's user
cannot end; a session whose lock cannot be kept is ended. Its window texts
are Hungarian. The server's address goes into /etc/tavlo/station.conf;
tavlo-station-setup makes a PC a room PC in one command.")
# The settings file is the room's to change.
file(WRITE ${PROJECT_BINARY_DIR}/deb-station/conffiles
  "${TAVLO_SYSCONF_DESTINATION}/tavlo/station.conf\n")
# The service's system user, its unit enabled and started on installation,
# restarted on an upgrade and stopped on removal, written as debhelper's
# own snippets are (CPack has no helper for them); and the autostart entry
# of the versions before the service removed on an upgrade.
set(TAVLO_STATION_LIBEXEC ${CMAKE_INSTALL_PREFIX}/${TAVLO_STATION_LIBEXECDIR})
foreach(_script preinst postinst prerm postrm)
  configure_file(data/debian/station.${_script} ${PROJECT_BINARY_DIR}/deb-station/${_script} @ONLY)
endforeach()
# A change to the system's fonts prepares the windows process's font caches
# again (postinst).
configure_file(data/debian/station.triggers ${PROJECT_BINARY_DIR}/deb-station/triggers COPYONLY)
set(CPACK_DEBIAN_STATION_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb-station/conffiles
  ${PROJECT_BINARY_DIR}/deb-station/preinst ${PROJECT_BINARY_DIR}/deb-station/postinst
  ${PROJECT_BINARY_DIR}/deb-station/prerm ${PROJECT_BINARY_DIR}/deb-station/postrm
  ${PROJECT_BINARY_DIR}/deb-station/triggers)

# lintian reports no error and no warning on either package (scripts/package.sh
# and the fresh-system check run it). Informational tags stay:
# binary-has-unneeded-section .comment, the compiler's and the C library's
# version strings in each program, which Debian's own packaging tools strip
# and CPack's strip keeps; they cost a few hundred bytes and nothing else.
# And on the station's package: package-supports-alternative-init-but-no-
# init.d-script on its unit (the service asks logind who is at the PC, so it
# runs under systemd only, and an init.d script would start nothing that
# works), and hardening-no-fortify-functions on the windows program, which
# calls none of the C library's functions that have a fortified form.

include(CPack)

# What `cmake --install` and the packages put where. The server's component
# (the default one): the three programs and the launcher in bin/, the schema
# and the sample address list in share/tavlo/, the set-up script and the
# launcher's message box in libexec/tavlo/, the desktop entries (the server's
# and the report window's, which share the icon) and the icons under share/.
# The station's component: its service tavlo-stationd and
# tavlo-station-setup in sbin/, the windows program in libexec/tavlo-station/,
# the service's unit, system user and cache folder under lib/, its settings
# file under etc/. Tests, benchmarks, fuzz targets and their helpers have no
# install rules and never land there.
include(GNUInstallDirs)

set(TAVLO_DESKTOP_ID hu.tavlo.Tavlo)
set(TAVLO_DATA_INSTALLDIR ${CMAKE_INSTALL_DATADIR}/tavlo)
set(TAVLO_LIBEXEC_INSTALLDIR ${CMAKE_INSTALL_LIBEXECDIR}/tavlo)

install(TARGETS tavlo-server tavlo-client tavlo-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES data/schema.sql data/clients.lst DESTINATION ${TAVLO_DATA_INSTALLDIR})
install(PROGRAMS scripts/prepare-workdir.sh DESTINATION ${TAVLO_LIBEXEC_INSTALLDIR}
  RENAME prepare-workdir)
install(TARGETS tavlo-alert RUNTIME DESTINATION ${TAVLO_LIBEXEC_INSTALLDIR})

# The launcher finds the set-up script, the message box and the data directory
# relative to its own place, so the installed tree can be moved (a staging
# prefix, DESTDIR, a package). The paths are relative to the prefix, so one relative step fits
# whatever prefix the tree is installed to.
set(_tavlo_root /tavlo-prefix)
file(RELATIVE_PATH TAVLO_PREPARE_REL ${_tavlo_root}/${CMAKE_INSTALL_BINDIR}
  ${_tavlo_root}/${TAVLO_LIBEXEC_INSTALLDIR}/prepare-workdir)
file(RELATIVE_PATH TAVLO_ALERT_REL ${_tavlo_root}/${CMAKE_INSTALL_BINDIR}
  ${_tavlo_root}/${TAVLO_LIBEXEC_INSTALLDIR}/tavlo-alert)
file(RELATIVE_PATH TAVLO_DATA_REL ${_tavlo_root}/${CMAKE_INSTALL_BINDIR}
  ${_tavlo_root}/${TAVLO_DATA_INSTALLDIR})
foreach(_dir BINDIR DATADIR LIBEXECDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    message(FATAL_ERROR "CMAKE_INSTALL_${_dir} must be relative to the prefix for the launcher "
      "to find its files; it is ${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
configure_file(scripts/tavlo.in ${CMAKE_CURRENT_BINARY_DIR}/tavlo @ONLY)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/tavlo DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES data/${TAVLO_DESKTOP_ID}.desktop data/hu.tavlo.Report.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/icons/${TAVLO_DESKTOP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The PNGs are rendered from the SVG once and kept in the tree:
#   rsvg-convert -w N -h N data/icons/hu.tavlo.Tavlo.svg -o data/icons/hu.tavlo.Tavlo-N.png
foreach(_size 48 128 256)
  install(FILES data/icons/${TAVLO_DESKTOP_ID}-${_size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
    RENAME ${TAVLO_DESKTOP_ID}.png)
endforeach()

# The client PCs' station. Its settings belong in /etc when the tree is
# installed for /usr (the package: the settings file is a conffile the room
# fills in), and under the prefix otherwise, so that a staged or private
# installation never writes to the system's /etc.
if(CMAKE_INSTALL_FULL_SYSCONFDIR STREQUAL "/etc")
  set(TAVLO_SYSCONF_DESTINATION /etc)
else()
  set(TAVLO_SYSCONF_DESTINATION ${CMAKE_INSTALL_SYSCONFDIR})
endif()
# The station's service, its systemd unit and its system user. Debian 12
# keeps units in /lib/systemd/system (a package installs them there, not
# under /usr); a staged or private installation keeps them under its
# prefix. The user and its cache folder are made by systemd-sysusers and
# systemd-tmpfiles from the package's postinst.
install(TARGETS tavlo-stationd RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT station)
install(TARGETS tavlo-station-windows RUNTIME DESTINATION ${TAVLO_STATION_LIBEXECDIR}
  COMPONENT station)
# The windows user's font cache, prepared by the package's postinst.
install(PROGRAMS station/prepare-fonts DESTINATION ${TAVLO_STATION_LIBEXECDIR} COMPONENT station)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(TAVLO_UNIT_DESTINATION /lib/systemd/system)
else()
  set(TAVLO_UNIT_DESTINATION lib/systemd/system)
endif()
install(FILES data/tavlo-station.service DESTINATION ${TAVLO_UNIT_DESTINATION} COMPONENT station)
install(FILES data/tavlo-station.sysusers DESTINATION lib/sysusers.d RENAME tavlo-station.conf
  COMPONENT station)
install(FILES data/tavlo-station.tmpfiles DESTINATION lib/tmpfiles.d RENAME tavlo-station.conf
  COMPONENT station)
# Making a PC a room PC, run by hand by the administrator (never by the
# package's scripts).
install(PROGRAMS tools/tavlo-station-setup DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT station)
install(FILES data/station.conf DESTINATION ${TAVLO_SYSCONF_DESTINATION}/tavlo COMPONENT station)

# Each package's documents, as Debian keeps them in /usr/share/doc/<package>:
# the machine-readable copyright file, the changelog made from CHANGELOG.md
# (compressed, as for a native package), and with the server the attendant's
# Hungarian guide.
set(TAVLO_MAINTAINER "Tavlo developers <dev@tavlo.hu>" CACHE STRING
  "Maintainer of the Debian packages (name <address>)")
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(_changelog ${PROJECT_BINARY_DIR}/doc/changelog)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/doc)
add_custom_command(OUTPUT ${_changelog}.gz
  COMMAND sh -c "bash \"$1\" \"$2\" tavlo \"$3\" > \"$4\"" sh
    ${PROJECT_SOURCE_DIR}/scripts/debian-changelog.sh ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    ${TAVLO_MAINTAINER} ${_changelog}
  COMMAND ${GZIP_EXECUTABLE} -9nf ${_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/debian-changelog.sh ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  COMMENT "Debian changelog from CHANGELOG.md"
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${_changelog}.gz)
foreach(_component server station)
  set(_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavlo-${_component})
  install(FILES data/debian/copyright ${_changelog}.gz DESTINATION ${_docdir}
    COMPONENT ${_component})
endforeach()
install(FILES docs/hu/kezelesi-utmutato.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavlo-server
  COMPONENT server)

include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)

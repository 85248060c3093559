# Run at install time (install(CODE) in packaging/CMakeLists.txt): writes a
# file whose text names installed paths, for the prefix of this installation
# rather than the one the build was configured with, so that the package
# (installed under /usr) and `cmake --install --prefix DIR` both get paths that
# exist. Reads NLLB_TEMPLATE, NLLB_INSTALL_TO (a folder, relative to the
# prefix or, when it starts with "<sysconfdir>" or "<unitdir>", below those),
# NLLB_INSTALL_AS (the file name), NLLB_STAGING (a build folder to write to
# first) and the GNUInstallDirs folders NLLB_BINDIR, NLLB_LIBDIR and
# NLLB_INCLUDEDIR (relative to the prefix).
set(prefix "${CMAKE_INSTALL_PREFIX}")
# GNUInstallDirs' rule: /usr keeps its settings in /etc.
if(prefix STREQUAL "/usr")
  set(sysconfdir "/etc")
else()
  set(sysconfdir "${prefix}/etc")
endif()
set(unitdir "${prefix}/lib/systemd/system")
set(bindir "${prefix}/${NLLB_BINDIR}")
set(libdir "${prefix}/${NLLB_LIBDIR}")
set(includedir "${prefix}/${NLLB_INCLUDEDIR}")
set(NLLB_DEFAULTS_FILE "${sysconfdir}/default/nllb-server")
set(NLLB_SERVER_PROGRAM "${bindir}/nllb-server")

string(REPLACE "<sysconfdir>" "${sysconfdir}" destination "${NLLB_INSTALL_TO}")
string(REPLACE "<unitdir>" "${unitdir}" destination "${destination}")
if(NOT IS_ABSOLUTE "${destination}")
  set(destination "${prefix}/${destination}")
endif()

configure_file("${NLLB_TEMPLATE}" "${NLLB_STAGING}/${NLLB_INSTALL_AS}" @ONLY)
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${NLLB_STAGING}/${NLLB_INSTALL_AS}")

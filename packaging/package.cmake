# The .deb: `cpack -G DEB --config build/CPackConfig.cmake`. Its dependencies
# are computed from the programs' and the library's links (dpkg-shlibdeps);
# the model weights are not in it (nllb-get-model fetches them).
set(NLLB_PACKAGE_MAINTAINER "NLLB Translator maintainers <maintainers@users.noreply.c-seed-423043a5.example>"
    CACHE STRING "Maintainer field of the .deb")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${NLLB_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${NLLB_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "offline translator for NLLB-200 models: window, command line, server")
# Lines as Debian shows them (under 80 columns); CPack indents them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Translates text between the languages of Meta's NLLB-200 models on the CPU,"
  "without sending it anywhere: a desktop window, nllb-translate for files and"
  "scripts, and nllb-server, which speaks LibreTranslate's HTTP API so that"
  "programs made for a LibreTranslate server translate offline. It includes"
  "libnllb, the translation library they share, with its C header and"
  "pkg-config file, and a hardened systemd unit for the server."
  ""
  "The model is not included: nllb-get-model downloads NLLB-200 distilled 600M"
  "(int8, about 580 MB), whose weights are published under a non-commercial"
  "licence (CC-BY-NC-4.0).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# nllb-get-model checks the download host's certificate against the system's.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
# The library's cache is refreshed through dpkg's ldconfig trigger; the
# maintainer scripts only tell a running systemd about the unit.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/deb/conffiles
  ${CMAKE_CURRENT_SOURCE_DIR}/deb/triggers
  ${CMAKE_CURRENT_SOURCE_DIR}/deb/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/deb/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

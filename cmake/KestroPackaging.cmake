# The Debian packages of a channel, made by CPack from a build for players only:
#   rover         the seed the player's launcher installs itself from (Section: games)
#   kestro-tools  the operator's key, publish and demo-server tools; players never get it
# The files shipped beside the binaries are in packaging/. scripts/package builds the release
# configuration with the hardening flags and runs cpack; scripts/check-package validates the
# result.

include(GNUInstallDirs)

set(KESTRO_APP_ID "org.kestro.rover" CACHE STRING
    "Reverse-DNS id of the launcher: menu entry, icon and AppStream metainfo")
set(KESTRO_PACKAGE_VENDOR "Kestro Developers" CACHE STRING "Who publishes the channel's packages")
set(KESTRO_PACKAGE_MAINTAINER "Kestro Developers <dev@kestro.invalid>" CACHE STRING
    "Maintainer field of the packages: name <address>")
# Each published build carries a serial that only grows; the package version ends in it, so
# apt sees every newer build as an upgrade.
set(KESTRO_PACKAGE_VERSION "${PROJECT_VERSION}.${KESTRO_BUILD_SERIAL}")
# SOURCE_DATE_EPOCH, when set, makes these reproducible.
string(TIMESTAMP KESTRO_PACKAGE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP KESTRO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(pkg_in ${PROJECT_SOURCE_DIR}/packaging)
set(pkg_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${pkg_out})

# --- rover: the seed ---------------------------------------------------------------------
set(seed_dir ${CMAKE_INSTALL_LIBEXECDIR}/rover)
install(TARGETS rover RUNTIME DESTINATION ${seed_dir} COMPONENT rover)
# /usr/games/rover is what the menu entry and players start: a game's command lies in
# /usr/games (Debian policy 11.11), which is on players' PATH. A relative link stays right
# under any staging root.
set(KESTRO_GAMES_DIR games)
set(KESTRO_SEED_COMMAND ${CMAKE_INSTALL_PREFIX}/${KESTRO_GAMES_DIR}/rover)
file(RELATIVE_PATH seed_from_games /${KESTRO_GAMES_DIR} /${seed_dir}/rover)
file(CREATE_LINK ${seed_from_games} ${pkg_out}/rover SYMBOLIC)
install(FILES ${pkg_out}/rover DESTINATION ${KESTRO_GAMES_DIR} COMPONENT rover)

configure_file(${pkg_in}/rover.desktop.in ${pkg_out}/${KESTRO_APP_ID}.desktop @ONLY)
install(FILES ${pkg_out}/${KESTRO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT rover)
configure_file(${pkg_in}/rover.metainfo.xml.in ${pkg_out}/${KESTRO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${pkg_out}/${KESTRO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT rover)
install(FILES ${PROJECT_SOURCE_DIR}/res/src/128-icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${KESTRO_APP_ID}.svg COMPONENT rover)
foreach(size 16 32 48 256)
  install(FILES ${PROJECT_SOURCE_DIR}/res/art/128_${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${KESTRO_APP_ID}.png COMPONENT rover)
endforeach()

# Man pages and the Debian changelog go in compressed without a time stamp (gzip -n), as
# Debian expects.
function(kestro_gzip_into source name out)
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${pkg_out}/${name}.gz RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
  set(${out} ${pkg_out}/${name}.gz PARENT_SCOPE)
endfunction()

kestro_gzip_into(${pkg_in}/rover.6 rover.6 rover_man)
install(FILES ${rover_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT rover)

# --- kestro-tools --------------------------------------------------------------------------
install(TARGETS kestro-keygen kestro-publish kestro-devserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT tools)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/demo/ DESTINATION ${KESTRO_TOOLS_DEMO_DIR} COMPONENT tools)
# An nginx site for the folder kestro-publish --site writes, and the locations it includes.
install(FILES ${pkg_in}/nginx/kestro-locations.conf ${pkg_in}/nginx/kestro-site.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kestro-tools/nginx COMPONENT tools)
foreach(tool kestro-keygen kestro-publish kestro-devserver)
  kestro_gzip_into(${pkg_in}/${tool}.1 ${tool}.1 tool_man)
  install(FILES ${tool_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endforeach()

# --- what both packages carry in /usr/share/doc/<package> ----------------------------------
foreach(component_package rover:rover tools:kestro-tools)
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  set(KESTRO_CHANGELOG_PACKAGE ${package})
  configure_file(${pkg_in}/changelog.in ${pkg_out}/doc-${package}/changelog @ONLY)
  kestro_gzip_into(${pkg_out}/doc-${package}/changelog doc-${package}/changelog changelog_gz)
  install(FILES ${changelog_gz} ${pkg_in}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component})
endforeach()

# --- CPack ---------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rover)
set(CPACK_PACKAGE_VENDOR "${KESTRO_PACKAGE_VENDOR}")
set(CPACK_PACKAGE_VERSION "${KESTRO_PACKAGE_VERSION}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_COMPONENTS_ALL rover tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_ROVER_PACKAGE_NAME rover)
set(CPACK_DEBIAN_ROVER_PACKAGE_SECTION games)
# Found at run time, so dpkg-shlibdeps cannot see them: a font for the Chinese texts and
# the device names of the hardware report (the engine's helper process comes with
# libqt6webenginecore6-bin, which dpkg-shlibdeps names).
set(CPACK_DEBIAN_ROVER_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-wqy-microhei, pci.ids")
# The executable's and its window stage's libraries (cmake/KestroCPackProject.cmake).
set(CPACK_DEBIAN_ROVER_PACKAGE_SHLIBDEPS OFF)
set(CPACK_KESTRO_STAGE_DIR ${CMAKE_BINARY_DIR}/stage)
set(CPACK_KESTRO_SHLIBDEPS_FILES ${CMAKE_BINARY_DIR}/rover ${CMAKE_BINARY_DIR}/stage/rover_ui.so)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/KestroCPackProject.cmake)
set(CPACK_COMPONENT_ROVER_DESCRIPTION "launcher for the browser game of the ${KESTRO_CHANNEL_NAME} channel
The launcher keeps itself up to date from its channel's update server, checking
every build against the channel's signing key, shows the operator's login page
and runs the game in its own window.
.
The package installs a seed, started as /usr/games/rover: on its first start
for a player it copies itself into the player's data folder and runs that
copy, which updates itself from then on. Nothing under /usr is changed after
installation.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kestro-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "operator tools for the ${KESTRO_CHANNEL_NAME} launcher channel
Tools for the operator of a launcher channel, never for players.
kestro-keygen makes the channel's Ed25519 signing key. kestro-publish signs a
launcher build into the channel's manifest, with its compressed form and
patches from older builds in a site folder, and checks a published folder as
a launcher will. kestro-devserver serves a demo site and update server on
127.0.0.1. An nginx site for the published folder is in
/usr/share/kestro-tools/nginx.")

include(CPack)

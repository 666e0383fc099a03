find_package(PkgConfig REQUIRED)
pkg_check_modules(KESTRO_DECISION_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

kestro_test(update_decision_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/md5checksum_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updatemanifest_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifestdownload_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktopshortcut_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updatedecision_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runupdatedecision_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifestserver.h
  LIBS kestro_core PkgConfig::KESTRO_DECISION_HTTPLIB)
add_dependencies(update_decision_tests argv_recorder)

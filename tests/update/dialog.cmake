# Update dialog: its decisions, and the download flow against a real local server.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KESTRO_START_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(Qt6 REQUIRED COMPONENTS Test)

kestro_test(update_dialog_rules_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/updatedlgrules_test.cpp LIBS kestro_core)
kestro_test(update_flow_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/updateflow_test.cpp
  LIBS kestro_core Qt6::Test PkgConfig::KESTRO_START_HTTPLIB)
kestro_test(update_windows_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_main.cpp ${CMAKE_CURRENT_LIST_DIR}/updatewindows_test.cpp
  LIBS kestro_ui Qt6::Test PkgConfig::KESTRO_START_HTTPLIB LABELS gui TIMEOUT 300)
set_property(TEST update_windows_tests APPEND PROPERTY ENVIRONMENT
  "ASAN_OPTIONS=new_delete_type_mismatch=0"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/../login/lsan.supp")

# The start window and the login dialog on the real web engine (xvfb-run -a), and the
# start-up sequence observed through small probe programs.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KESTRO_LOGIN_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(Qt6 REQUIRED COMPONENTS Test)

kestro_test(login_windows_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../update/gui_main.cpp ${CMAKE_CURRENT_LIST_DIR}/loginwindows_test.cpp
  LIBS kestro_ui Qt6::Test PkgConfig::KESTRO_LOGIN_HTTPLIB LABELS gui TIMEOUT 300)
target_include_directories(login_windows_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools)

add_executable(start_probe ${CMAKE_CURRENT_LIST_DIR}/start_probe.cpp)
target_link_libraries(start_probe PRIVATE kestro_ui)
kestro_warnings(start_probe)
kestro_test(start_sequence_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/startsequence_test.cpp
  LIBS kestro_core PkgConfig::KESTRO_LOGIN_HTTPLIB LABELS gui TIMEOUT 400)
target_compile_definitions(start_sequence_tests PRIVATE KESTRO_START_PROBE="$<TARGET_FILE:start_probe>")
add_dependencies(start_sequence_tests start_probe)
# Under ASan: the engine deletes some of its objects through a base of another size, and
# keeps some allocations to the end; both are inside Qt WebEngine, not ours.
set_property(TEST login_windows_tests start_sequence_tests APPEND PROPERTY ENVIRONMENT
  "ASAN_OPTIONS=new_delete_type_mismatch=0"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp")

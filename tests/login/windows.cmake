# The start window and the login dialog on the real web engine (xvfb-run -a), and the
# start-up sequence observed through small probe programs.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KESTRO_LOGIN_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(Qt6 REQUIRED COMPONENTS Test)

kestro_test(login_windows_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../update/gui_main.cpp ${CMAKE_CURRENT_LIST_DIR}/loginwindows_test.cpp
  LIBS kestro_ui Qt6::Test PkgConfig::KESTRO_LOGIN_HTTPLIB LABELS gui TIMEOUT 300)
target_include_directories(login_windows_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools)

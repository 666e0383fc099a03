# Download worker, update signatures and the operator tools, against a real local server.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KESTRO_DL_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

kestro_test(update_download_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/downloadmeter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signature_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updatedownload_test.cpp
  LIBS kestro_core PkgConfig::KESTRO_DL_HTTPLIB
  TIMEOUT 180)

if(TARGET kestro-keygen AND TARGET kestro-publish)
  kestro_test(update_tools_tests SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/publish_test.cpp
    LIBS kestro_core PkgConfig::KESTRO_DL_HTTPLIB)
  add_dependencies(update_tools_tests kestro-keygen kestro-publish)
  target_compile_definitions(update_tools_tests PRIVATE
    KESTRO_KEYGEN="$<TARGET_FILE:kestro-keygen>" KESTRO_PUBLISH="$<TARGET_FILE:kestro-publish>")
endif()

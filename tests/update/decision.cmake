kestro_test(update_decision_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/md5checksum_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updatemanifest_test.cpp
  LIBS kestro_core)

kestro_test(update_dialog_rules_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/updatedlgrules_test.cpp LIBS kestro_core)

# Update dialog: its decisions and the download flow in the core, the windows in the UI.
target_sources(kestro_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/updatedlgrules.cpp ${CMAKE_CURRENT_LIST_DIR}/updatedlgrules.h
  ${CMAKE_CURRENT_LIST_DIR}/updateflow.cpp ${CMAKE_CURRENT_LIST_DIR}/updateflow.h
)
target_sources(kestro_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/picturebuttons.cpp ${CMAKE_CURRENT_LIST_DIR}/picturebuttons.h
  ${CMAKE_CURRENT_LIST_DIR}/updatedlg.cpp ${CMAKE_CURRENT_LIST_DIR}/updatedlg.h
)

# Update dialog: its pure decisions and the download session in the core, the window in the UI.
target_sources(kestro_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/updatedlgrules.cpp ${CMAKE_CURRENT_LIST_DIR}/updatedlgrules.h
)

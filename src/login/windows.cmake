# The start window and the login dialog.
target_sources(kestro_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/loginbackgrounddlg.cpp ${CMAKE_CURRENT_LIST_DIR}/loginbackgrounddlg.h
  ${CMAKE_CURRENT_LIST_DIR}/logindlg.cpp ${CMAKE_CURRENT_LIST_DIR}/logindlg.h
)

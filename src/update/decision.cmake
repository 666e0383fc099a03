# Update decision: MD5, manifest, manifest download, desktop shortcut, replace-and-relaunch.
target_sources(kestro_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/md5checksum.cpp ${CMAKE_CURRENT_LIST_DIR}/md5checksum.h
  ${CMAKE_CURRENT_LIST_DIR}/updatemanifest.cpp ${CMAKE_CURRENT_LIST_DIR}/updatemanifest.h
  ${CMAKE_CURRENT_LIST_DIR}/manifestdownload.cpp ${CMAKE_CURRENT_LIST_DIR}/manifestdownload.h
  ${CMAKE_CURRENT_LIST_DIR}/shortcut.h ${CMAKE_CURRENT_LIST_DIR}/shortcut_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktopshortcut.cpp ${CMAKE_CURRENT_LIST_DIR}/desktopshortcut.h
  ${CMAKE_CURRENT_LIST_DIR}/updatedecision.cpp ${CMAKE_CURRENT_LIST_DIR}/updatedecision.h
)

# Update decision: MD5, manifest, manifest download, desktop shortcut, replace-and-relaunch.
target_sources(kestro_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/md5checksum.cpp ${CMAKE_CURRENT_LIST_DIR}/md5checksum.h
  ${CMAKE_CURRENT_LIST_DIR}/updatemanifest.cpp ${CMAKE_CURRENT_LIST_DIR}/updatemanifest.h
)

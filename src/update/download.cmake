# Download worker and update signatures.
target_sources(kestro_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/updatedownload.cpp ${CMAKE_CURRENT_LIST_DIR}/updatedownload.h
  ${CMAKE_CURRENT_LIST_DIR}/downloadmeter.cpp ${CMAKE_CURRENT_LIST_DIR}/downloadmeter.h
  ${CMAKE_CURRENT_LIST_DIR}/downloadresponse.cpp ${CMAKE_CURRENT_LIST_DIR}/downloadresponse.h
  ${CMAKE_CURRENT_LIST_DIR}/signature.cpp ${CMAKE_CURRENT_LIST_DIR}/signature.h
)

# Read by cpack (CPACK_PROJECT_CONFIG_FILE). The rover executable carries its window stage as
# a shared object inside (src/launcher/uistage.h), which dpkg-shlibdeps cannot see in the
# installed file: the package's library dependencies come from both files, read here.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(dir ${CPACK_KESTRO_STAGE_DIR}/shlibdeps)
  file(MAKE_DIRECTORY ${dir}/debian)
  file(WRITE ${dir}/debian/control "Source: rover\n\nPackage: rover\nArchitecture: any\n")
  execute_process(COMMAND dpkg-shlibdeps -O ${CPACK_KESTRO_SHLIBDEPS_FILES}
    WORKING_DIRECTORY ${dir} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE failed)
  string(REGEX MATCH "shlibs:Depends=([^\n]*)" found "${out}")
  if(failed OR NOT found)
    message(FATAL_ERROR "dpkg-shlibdeps found no dependencies of rover: ${err}")
  endif()
  set(CPACK_DEBIAN_ROVER_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, ${CPACK_DEBIAN_ROVER_PACKAGE_DEPENDS}")
endif()

# cmake -DNM=... -DSTAGE=rover_ui.so (-DOUT=file | -DEXE=executable) -P stageextern.cmake
# With OUT: writes a linker script naming every symbol the window stage leaves undefined, so
# the executable's link pulls each core archive member the stage needs. Names no library of
# the executable defines (the web engine's, the widgets') stay undefined there, which the
# linker allows for EXTERN.
# With EXE: fails when a symbol of the launcher's own that the stage needs is not exported
# by the executable.
function(symbols out file)
  execute_process(COMMAND ${NM} -D --format=posix ${ARGN} ${file} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "nm failed on ${file}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " .*" "" symbol "${line}")
    string(REGEX REPLACE "@.*" "" symbol "${symbol}")
    if(symbol MATCHES "^[A-Za-z_.$][A-Za-z0-9_.$]*$")
      list(APPEND names ${symbol})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

symbols(needed ${STAGE} --undefined-only)
if(DEFINED OUT)
  list(TRANSFORM needed PREPEND "EXTERN(")
  list(TRANSFORM needed APPEND ")\n")
  string(JOIN "" script ${needed})
  file(WRITE ${OUT}.new "${script}")
  file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
else()
  symbols(defined ${EXE} --defined-only)
  list(FILTER needed INCLUDE REGEX "6kestro|^kestro_|^qInitResources_|^qCleanupResources_")
  list(REMOVE_ITEM needed ${defined})
  if(needed)
    list(JOIN needed "\n  " missing)
    message(FATAL_ERROR "${EXE} does not export what its window stage needs:\n  ${missing}")
  endif()
endif()

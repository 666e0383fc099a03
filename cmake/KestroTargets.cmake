# Warnings as errors on the project's own targets only.
function(kestro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# kestro_platform_sources(target stem...): adds stem_linux.cpp or stem_windows.cpp, the side
# of each OS seam for the platform being built.
function(kestro_platform_sources target)
  foreach(stem ${ARGN})
    if(WIN32)
      target_sources(${target} PRIVATE ${stem}_windows.cpp)
    elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
      target_sources(${target} PRIVATE ${stem}_linux.cpp)
    else()
      message(FATAL_ERROR "No ${stem} seam for ${CMAKE_SYSTEM_NAME}")
    endif()
  endforeach()
endfunction()

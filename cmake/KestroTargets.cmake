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

# The window stage on Linux: kestro_ui and kestro_app linked as one shared object with the
# libraries of the windows and the web engine, and nothing of the core, whose symbols it
# takes from the executable that opens it. The core and the compiled-in resources stay in
# the executable (kestro_launcher_executable).
function(kestro_window_stage)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
  endif()
  add_library(rover_ui MODULE $<TARGET_OBJECTS:kestro_ui> $<TARGET_OBJECTS:kestro_app>)
  set_target_properties(rover_ui PROPERTIES LINKER_LANGUAGE CXX PREFIX "" AUTOMOC OFF
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stage)
  target_link_libraries(rover_ui PRIVATE ${kestro_ui_libs} Qt6::Core)
  # It is copied into memory at every start: its symbol table stays, its debug information
  # does not.
  target_link_options(rover_ui PRIVATE -Wl,--strip-debug)
  # The same linker hardening as the executable: its GOT read-only once it is loaded.
  target_link_options(rover_ui PRIVATE -Wl,-z,relro -Wl,-z,now)
  # The core's archive members the stage needs, named for the executable's link.
  set(extern ${CMAKE_BINARY_DIR}/stage/rover_ui.extern.ld)
  add_custom_command(OUTPUT ${extern}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DSTAGE=$<TARGET_FILE:rover_ui> -DOUT=${extern}
            -P ${PROJECT_SOURCE_DIR}/cmake/KestroStageExtern.cmake
    DEPENDS rover_ui ${PROJECT_SOURCE_DIR}/cmake/KestroStageExtern.cmake
    COMMENT "Core symbols of the window stage"
    VERBATIM)
  add_custom_target(rover_ui_extern DEPENDS ${extern})
  # The resources registered at start (the art, the movie host, the player) go into the
  # executable: data for Qt Core, kept out of the in-memory copy.
  set(objects "")
  get_target_property(ui_links kestro_ui INTERFACE_LINK_LIBRARIES)
  foreach(item IN LISTS ui_links)
    if(TARGET "${item}")
      get_target_property(type ${item} TYPE)
      if(type STREQUAL "OBJECT_LIBRARY")
        list(APPEND objects ${item})
      endif()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY kestro_ui_resource_objects ${objects})
endfunction()

# kestro_launcher_executable(name [sources...]): the launcher's executable. On Linux it holds
# main, the core, the resources and the window stage's shared object; elsewhere it links the
# stage in.
function(kestro_launcher_executable name)
  set(app ${PROJECT_SOURCE_DIR}/src/app)
  add_executable(${name} ${app}/main.cpp ${ARGN})
  kestro_platform_sources(${name} ${app}/uistage)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(stage ${CMAKE_BINARY_DIR}/stage/rover_ui.so)
    set(extern ${CMAKE_BINARY_DIR}/stage/rover_ui.extern.ld)
    target_sources(${name} PRIVATE ${app}/uistageblob.S)
    set_source_files_properties(${app}/uistageblob.S PROPERTIES OBJECT_DEPENDS ${stage})
    target_compile_definitions(${name} PRIVATE KESTRO_UI_STAGE_FILE="${stage}")
    get_property(objects GLOBAL PROPERTY kestro_ui_resource_objects)
    # The list goes ahead of the archives, which the linker reads once, in order.
    target_link_options(${name} PRIVATE ${extern})
    target_link_libraries(${name} PRIVATE ${objects} kestro_core kestro_player ${CMAKE_DL_LIBS})
    add_dependencies(${name} rover_ui rover_ui_extern)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${extern})
    # A core symbol the stage needs and the executable lacks would only show when the stage
    # is opened: checked at the build instead.
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DSTAGE=${stage} -DEXE=$<TARGET_FILE:${name}>
              -P ${PROJECT_SOURCE_DIR}/cmake/KestroStageExtern.cmake
      VERBATIM)
    # The stage binds to the core's symbols in the executable.
    set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  else()
    target_link_libraries(${name} PRIVATE kestro_app)
  endif()
  kestro_warnings(${name})
endfunction()

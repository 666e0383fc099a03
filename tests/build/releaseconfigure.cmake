# The release preset's checks, run as an operator would: configuring a build for players
# without the channel's key or with an http update URL fails, with both it succeeds.
#   cmake -DSOURCE=<source dir> -DWORK=<scratch dir> -P releaseconfigure.cmake
# Any 32 bytes in base64 pass the configure check; only a launcher built with it would care.
set(key "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")
set(https "https://games.example.com/updates/mirelo/")
set(cases
  "no-key|needs the channel.s public key|-DKESTRO_UPDATE_BASE_URL=${https}"
  "short-key|is not a base64 Ed25519 public key|-DKESTRO_UPDATE_BASE_URL=${https},-DKESTRO_UPDATE_PUBLIC_KEY=AAAA"
  "http-url|fetches its updates over https|-DKESTRO_UPDATE_BASE_URL=http://games.example.com/updates/mirelo/,-DKESTRO_UPDATE_PUBLIC_KEY=${key}"
  "key-and-https|OK|-DKESTRO_UPDATE_BASE_URL=${https},-DKESTRO_UPDATE_PUBLIC_KEY=${key}")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 expected)
  list(GET parts 2 args)
  string(REPLACE "," ";" args "${args}")
  file(REMOVE_RECURSE "${WORK}/${name}")
  execute_process(COMMAND ${CMAKE_COMMAND} --preset release -B "${WORK}/${name}" ${args}
                  WORKING_DIRECTORY "${SOURCE}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    set(got OK)
  else()
    set(got FAIL)
  endif()
  if(NOT expected STREQUAL "OK")
    # A refusal counts only for its own reason, not for some other broken setting.
    if(got STREQUAL "FAIL" AND NOT err MATCHES "${expected}")
      set(got "FAIL for another reason")
    endif()
    if(got STREQUAL "FAIL")
      set(expected FAIL)
    endif()
  endif()
  if(got STREQUAL expected)
    message(STATUS "${name}: ${got} as expected")
  else()
    message(SEND_ERROR "${name}: expected ${expected}, got ${got}\n${out}\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
  file(REMOVE_RECURSE "${WORK}/${name}")
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} release configuration case(s) wrong")
endif()

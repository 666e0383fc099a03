# Makes a fresh update signing key pair for the end-to-end launcher and writes a copy of
# the channel header that carries its public half. Run by the build (cmake -P) with
#   KEYGEN  the kestro-keygen program
#   KEYDIR  where secret.key and public.txt go (inside the build folder, never the tree)
#   HEADER_IN   the build's generated kestro_channel.h
#   HEADER_OUT  the copy for the end-to-end launcher
file(REMOVE_RECURSE "${KEYDIR}")
file(MAKE_DIRECTORY "${KEYDIR}")
execute_process(COMMAND "${KEYGEN}" "${KEYDIR}/secret.key"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kestro-keygen failed: ${rc}")
endif()
string(STRIP "${out}" out)
string(REGEX MATCH "[^\n]+$" public "${out}")
if(NOT public MATCHES "^[A-Za-z0-9+/=]+$")
  message(FATAL_ERROR "kestro-keygen printed no public key")
endif()
file(WRITE "${KEYDIR}/public.txt" "${public}\n")
file(READ "${HEADER_IN}" header)
string(REGEX REPLACE "kUpdatePublicKey\\[\\] = \"[^\"]*\"" "kUpdatePublicKey[] = \"${public}\"" header "${header}")
# A plain search: the key's "+" and "/" would be regex operators.
string(FIND "${header}" "\"${public}\"" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no kUpdatePublicKey in ${HEADER_IN}")
endif()
file(WRITE "${HEADER_OUT}" "${header}")

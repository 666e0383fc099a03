# Warnings as errors on the project's own targets only.
function(kestro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

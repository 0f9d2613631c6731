# SPDX-License-Identifier: Apache-2.0
# Warnings are errors on every compiler we build with.
function(quayside_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  endif()
endfunction()

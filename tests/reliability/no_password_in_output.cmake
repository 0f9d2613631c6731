# SPDX-License-Identifier: Apache-2.0
# Runs each program of PROGRAMS (comma-separated) to its end, catching
# standard output and standard error, and fails when any text of PASSWORDS
# (comma-separated: the trade-unlock passwords those programs use) appears
# in what they wrote. Whether the programs pass is their own tests' business.
#   cmake -DPROGRAMS=a,b -DPASSWORDS=x,y -P no_password_in_output.cmake
string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
string(REPLACE "," ";" PASSWORDS "${PASSWORDS}")
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${program}
    OUTPUT_VARIABLE output ERROR_VARIABLE output
    RESULT_VARIABLE result TIMEOUT 900)
  if(NOT result MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${program} did not run to its end: ${result}")
  endif()
  foreach(password IN LISTS PASSWORDS)
    string(FIND "${output}" "${password}" at)
    if(at GREATER -1)
      message(FATAL_ERROR "${program} wrote a trade-unlock password to its output")
    endif()
  endforeach()
  message(STATUS "${program}: exit ${result}, no password in its output")
endforeach()

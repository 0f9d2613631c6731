# SPDX-License-Identifier: Apache-2.0
# The project's version comes from project() in the top-level CMakeLists.txt
# and nowhere else: the libraries' VERSION and SONAME, the packages, the
# exported CMake packages and every program's `--version` take it from
# there.

set(project_version_dir ${CMAKE_BINARY_DIR}/generated/project_version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/project_version.h.in
               ${project_version_dir}/project_version.h @ONLY)

# project_version.h, for programs that answer `--version`.
add_library(project_version INTERFACE)
target_include_directories(project_version INTERFACE ${project_version_dir})

# project_version_test(<program> [ARGUMENTS...]): CTest runs `<program>
# --version` and expects exactly "<program> <version>" (through the
# program's emulator, if it has one).
function(project_version_test program)
  string(REPLACE "." "\\." version ${PROJECT_VERSION})
  add_test(NAME version.${program} COMMAND ${program} --version)
  set_tests_properties(version.${program} PROPERTIES
    PASS_REGULAR_EXPRESSION "^${program} ${version}\r?\n$")
endfunction()

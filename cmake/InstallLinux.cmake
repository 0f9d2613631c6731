# SPDX-License-Identifier: Apache-2.0
# What the Linux half installs: the shared libraries with their public
# headers, exported as the CMake package `quayside` and described by
# pkg-config files, the programs with their manual pages, the
# documentation and the licence. CPack packs the same (cmake/Packaging.cmake).
#
# Each file belongs to one install component, one of the Debian packages:
#   quayside            the plug-in, the SDK, the programs, the docs
#   quayside_dev        their headers, CMake and pkg-config files
#   framework           the framework stand-in, libmerrow_trader.so.1
#   framework_dev       its headers, CMake and pkg-config files
# and the licence and the changelog, which the Debian packages carry in
# Debian's own form instead (copyright, changelog.gz), to the component
# upstream_docs.
#
# The lists at the end name every installed target; a new library or
# program is one more name there.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(quayside_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/quayside)
set(quayside_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(quayside_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/quayside)

# Installed under /usr, where the loader looks anyway, the binaries carry
# no run path (Debian's rule); elsewhere the run paths below let them find
# each other without LD_LIBRARY_PATH.
function(quayside_drop_run_path_under_usr target component)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/$<IF:$<STREQUAL:$<TARGET_PROPERTY:${target},TYPE>,EXECUTABLE>,${CMAKE_INSTALL_BINDIR},${CMAKE_INSTALL_LIBDIR}>/$<TARGET_FILE_NAME:${target}>\")
    endif()" COMPONENT ${component})
endfunction()

# quayside_libraries(<export> <component> <dev_component> <target>...):
# libraries installed with their header file sets and exported in
# <export>-targets.cmake. A shared one is versioned (libX.so.VERSION,
# SONAME libX.so.MAJOR) and, installed, finds the others beside itself;
# its file goes to <component>, its link libX.so and its headers to
# <dev_component>. A header-only one (a contract) is its headers. The
# global property quayside_libraries_<component> collects them for the
# package's shlibs file.
function(quayside_libraries export component dev_component)
  set_property(GLOBAL APPEND PROPERTY quayside_libraries_${component} ${ARGN})
  set_target_properties(${ARGN} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${ARGN} EXPORT ${export}-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      COMPONENT ${component} NAMELINK_COMPONENT ${dev_component}
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${dev_component})
  foreach(target IN LISTS ARGN)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      quayside_drop_run_path_under_usr(${target} ${component})
    endif()
  endforeach()
endfunction()

# quayside_runtime_libraries(<target>...): shared libraries the others
# need at run time, of which a user compiles nothing. They are exported
# only because the libraries that link them must be; what they ask of
# their own users (include directories, libraries) stays in the build tree,
# so a user of the package needs none of it installed.
function(quayside_runtime_libraries)
  foreach(target IN LISTS ARGN)
    foreach(property IN ITEMS INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
                              INTERFACE_LINK_LIBRARIES
                              INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS)
      get_target_property(values ${target} ${property})
      if(values)
        list(TRANSFORM values REPLACE "^(.+)$" "$<BUILD_INTERFACE:\\1>")
        set_target_properties(${target} PROPERTIES ${property} "${values}")
      endif()
    endforeach()
  endforeach()
  quayside_libraries(quayside quayside quayside_dev ${ARGN})
endfunction()

# quayside_programs(<target>...): installed into bin, finding the
# libraries in the installed tree, each with its manual page made from its
# --help by help2man (the sections of <source dir>/<target>.h2m added).
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)
function(quayside_programs)
  file(RELATIVE_PATH to_libraries ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libraries}")
  install(TARGETS ${ARGN} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT quayside)
  foreach(target IN LISTS ARGN)
    quayside_drop_run_path_under_usr(${target} quayside)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(summary ${target} MAN_SUMMARY)
    set(page ${CMAKE_BINARY_DIR}/generated/man/${target}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${HELP2MAN} --no-info --section=1 --name=${summary}
              --include=${source_dir}/${target}.h2m --output=${page} $<TARGET_FILE:${target}>
      COMMAND ${GZIP} -9nf ${page}
      DEPENDS ${target} ${source_dir}/${target}.h2m
      COMMENT "Manual page of ${target}" VERBATIM)
    add_custom_target(${target}_man_page ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT quayside)
  endforeach()
endfunction()

# quayside_pkgconfig(<name> <description> <requires> <libs> <component>):
# <name>.pc. Its prefix is found from the file's own place, so it holds
# wherever the tree is installed or unpacked.
function(quayside_pkgconfig name description requires libs component)
  file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(pc_name ${name})
  set(pc_description ${description})
  set(pc_requires ${requires})
  set(pc_libs ${libs})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/library.pc.in
                 ${CMAKE_BINARY_DIR}/generated/pkgconfig/${name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/generated/pkgconfig/${name}.pc
          DESTINATION ${quayside_pkgconfig_dir} COMPONENT ${component})
endfunction()

quayside_libraries(quayside-framework framework framework_dev merrow_trader_contract merrow_trader)
quayside_libraries(quayside quayside quayside_dev futu_contract futu_sdk quayside)
quayside_runtime_libraries(futu_proto)
set_target_properties(futu_sim_broker PROPERTIES MAN_SUMMARY "a simulated OpenD, the broker's gateway process")
set_target_properties(futu_probe PROPERTIES MAN_SUMMARY "a first contact with an OpenD, the broker's gateway process")
quayside_programs(futu_sim_broker futu_probe)

# The framework's targets in a file of their own, in the framework's
# development package; quayside-config.cmake reads it first.
install(EXPORT quayside-framework-targets NAMESPACE quayside::
        DESTINATION ${quayside_package_dir} COMPONENT framework_dev)
install(EXPORT quayside-targets NAMESPACE quayside::
        DESTINATION ${quayside_package_dir} COMPONENT quayside_dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/templates/quayside-config.cmake.in
  ${CMAKE_BINARY_DIR}/generated/quayside-config.cmake
  INSTALL_DESTINATION ${quayside_package_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/quayside-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/quayside-config.cmake
              ${CMAKE_BINARY_DIR}/generated/quayside-config-version.cmake
        DESTINATION ${quayside_package_dir} COMPONENT quayside_dev)

quayside_pkgconfig(merrow_trader "merrow_trader framework stand-in" "" "-lmerrow_trader" framework_dev)
quayside_pkgconfig(futu_sdk "Futu OpenAPI SDK stand-in" "" "-lfutu_sdk" quayside_dev)
quayside_pkgconfig(quayside "Futu OpenAPI gateway plug-in for merrow_trader"
                   "merrow_trader futu_sdk" "-lquayside" quayside_dev)

install(FILES
    README.md
    docs/architecture.md
    docs/packaging.md
    docs/reliability.md
    docs/simulated-broker.md
    docs/opend-protocol.md
  DESTINATION ${quayside_doc_dir} COMPONENT quayside)
install(FILES LICENSE NOTICE CHANGELOG.md DESTINATION ${quayside_doc_dir} COMPONENT upstream_docs)

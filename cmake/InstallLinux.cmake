# What the Linux half installs: the shared libraries with their public
# headers, exported as the CMake package `quayside` and described by
# pkg-config files, the programs, and the documentation. CPack packs the
# same (cmake/Packaging.cmake).
#
# The lists at the end name every installed target; a new library or
# program is one more name there.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(quayside_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/quayside)
set(quayside_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(quayside_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/quayside)

# quayside_libraries(<target>...): libraries installed with their header
# file sets and exported. A shared one is versioned (libX.so.VERSION,
# SONAME libX.so.MAJOR) and, installed, finds the others beside itself; a
# header-only one (a contract) is its headers. The global property
# quayside_libraries collects them for the package.
function(quayside_libraries)
  set_property(GLOBAL APPEND PROPERTY quayside_libraries ${ARGN})
  set_target_properties(${ARGN} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${ARGN} EXPORT quayside-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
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
  quayside_libraries(${ARGN})
endfunction()

# quayside_programs(<target>...): installed into bin, finding the
# libraries in the installed tree.
function(quayside_programs)
  file(RELATIVE_PATH to_libraries ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libraries}")
  install(TARGETS ${ARGN} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# quayside_pkgconfig(<name> <description> <requires> <libs>): <name>.pc.
# Its prefix is found from the file's own place, so it holds wherever the
# tree is installed or unpacked.
function(quayside_pkgconfig name description requires libs)
  file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(pc_name ${name})
  set(pc_description ${description})
  set(pc_requires ${requires})
  set(pc_libs ${libs})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/library.pc.in
                 ${CMAKE_BINARY_DIR}/generated/pkgconfig/${name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/generated/pkgconfig/${name}.pc
          DESTINATION ${quayside_pkgconfig_dir})
endfunction()

quayside_libraries(merrow_trader_contract futu_contract merrow_trader futu_sdk quayside)
quayside_runtime_libraries(futu_proto)
quayside_programs(futu_sim_broker futu_probe)

install(EXPORT quayside-targets NAMESPACE quayside:: DESTINATION ${quayside_package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/templates/quayside-config.cmake.in
  ${CMAKE_BINARY_DIR}/generated/quayside-config.cmake
  INSTALL_DESTINATION ${quayside_package_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/quayside-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/quayside-config.cmake
              ${CMAKE_BINARY_DIR}/generated/quayside-config-version.cmake
        DESTINATION ${quayside_package_dir})

quayside_pkgconfig(merrow_trader "merrow_trader framework stand-in" "" "-lmerrow_trader")
quayside_pkgconfig(futu_sdk "Futu OpenAPI SDK stand-in" "" "-lfutu_sdk")
quayside_pkgconfig(quayside "Futu OpenAPI gateway plug-in for merrow_trader"
                   "merrow_trader futu_sdk" "-lquayside")

install(FILES
    README.md
    docs/architecture.md
    docs/packaging.md
    docs/reliability.md
    docs/simulated-broker.md
    docs/opend-protocol.md
  DESTINATION ${quayside_doc_dir})

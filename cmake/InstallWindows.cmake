# SPDX-License-Identifier: Apache-2.0
# What the Windows half installs, in two parts (CMake install components):
#   Wheelhouse  Wheelhouse.dll, its import library and public headers,
#               exported as the CMake package `Wheelhouse`, and the docs;
#   cqgcel      the substitute CQGCEL component (COM server DLL and type
#               library) with a note on registering it; the package's
#               optional part `cqgcel`.
# CPack zips both (cmake/Packaging.cmake).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(wheelhouse_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Wheelhouse)
set(wheelhouse_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/Wheelhouse)

# windows_version_resource(<target> <description>): the file version a
# Windows user sees in the DLL's properties, and the image version in its
# header, from the project's version.
function(windows_version_resource target description)
  set(rc_description ${description})
  set(rc_file_name ${target}${CMAKE_SHARED_LIBRARY_SUFFIX})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/version.rc.in
                 ${CMAKE_BINARY_DIR}/generated/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/${target}_version.rc)
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
endfunction()

windows_version_resource(Wheelhouse "Wheelhouse: runs an application against the CQGCEL component")
windows_version_resource(cqgcel "Substitute CQGCEL automation component")

install(TARGETS Wheelhouse EXPORT WheelhouseTargets COMPONENT Wheelhouse
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT WheelhouseTargets NAMESPACE Wheelhouse:: DESTINATION ${wheelhouse_package_dir}
        COMPONENT Wheelhouse)

# The substitute is registered, never linked: no import library.
install(TARGETS cqgcel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cqgcel)
get_target_property(cqgcel_type_library cqgcel CQGCEL_TYPE_LIBRARY)
install(FILES ${cqgcel_type_library} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cqgcel)
install(FILES platform/cqgcel/REGISTRATION.txt DESTINATION . COMPONENT cqgcel)

set(CQGCEL_DLL ${CMAKE_INSTALL_BINDIR}/cqgcel.dll)
set(CQGCEL_TYPE_LIBRARY ${CMAKE_INSTALL_BINDIR}/cqgcel.tlb)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/templates/WheelhouseConfig.cmake.in
  ${CMAKE_BINARY_DIR}/generated/WheelhouseConfig.cmake
  INSTALL_DESTINATION ${wheelhouse_package_dir}
  PATH_VARS CQGCEL_DLL CQGCEL_TYPE_LIBRARY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/WheelhouseConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/WheelhouseConfig.cmake
              ${CMAKE_BINARY_DIR}/generated/WheelhouseConfigVersion.cmake
        DESTINATION ${wheelhouse_package_dir} COMPONENT Wheelhouse)

install(FILES README.md LICENSE NOTICE CHANGELOG.md docs/wheelhouse.md docs/packaging.md
        DESTINATION ${wheelhouse_doc_dir} COMPONENT Wheelhouse)

# CPack, from the install rules: in a Linux build tree `cpack` makes the
# Debian package of the Linux half (quayside_VERSION_ARCH.deb), in the
# Windows build tree a zip of the Windows half
# (Wheelhouse-VERSION-win64.zip). docs/packaging.md lists what each holds.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "quayside maintainers <maintainers@users.noreply.c-seed-7906ad01.example>")

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Wheelhouse)
  set(CPACK_PACKAGE_FILE_NAME Wheelhouse-${PROJECT_VERSION}-win64)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "Wheelhouse: runs an application against the CQGCEL COM component")
  # Both parts in the one zip, under a folder of the package's name.
  set(CPACK_COMPONENTS_ALL Wheelhouse cqgcel)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME quayside)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_STRIP_FILES TRUE)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "Futu OpenAPI gateway plug-in for merrow_trader, with a simulated broker")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
 quayside (libquayside.so) is the broker gateway plug-in of the trading
 framework merrow_trader for the Futu OpenAPI: FutuGateway, FutuFuturesGateway
 and FutuCryptoGateway. The package holds the plug-in, the stand-ins for the
 framework (libmerrow_trader.so) and the broker SDK (libfutu_sdk.so) with
 their contract headers, CMake and pkg-config files to build against them,
 the simulated broker futu_sim_broker, and the documentation.")
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  # Depends from what the binaries link (dpkg-shlibdeps); the package's own
  # libraries are announced to ldconfig and to other packages' shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
endif()

include(CPack)

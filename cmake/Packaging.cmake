# CPack, from the install rules: in a Linux build tree `cpack` makes the
# Debian package of the Linux half (quayside_VERSION_ARCH.deb), in the
# Windows build tree a zip of the Windows half
# (Wheelhouse-VERSION-win64.zip). docs/packaging.md lists what each holds.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "quayside maintainers <maintainers@users.noreply.c-seed-7906ad01.example>")

# The shlibs file names this package for whatever is built against its
# libraries; ldconfig runs through its trigger, so the package needs no
# maintainer scripts (and installs into a root of its own with dpkg --root).
function(debian_control_files)
  get_property(targets GLOBAL PROPERTY quayside_libraries)
  set(shlibs "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      string(APPEND shlibs "lib${target} ${PROJECT_VERSION_MAJOR} ${CPACK_PACKAGE_NAME} (>= ${PROJECT_VERSION})\n")
    endif()
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/generated/debian)
  file(WRITE ${dir}/shlibs "${shlibs}")
  file(WRITE ${dir}/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${dir}/shlibs ${dir}/triggers PARENT_SCOPE)
endfunction()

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
  string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "quayside (libquayside.so) is the broker gateway plug-in of the trading"
    "framework merrow_trader for the Futu OpenAPI: FutuGateway, FutuFuturesGateway"
    "and FutuCryptoGateway. The package holds the plug-in, the stand-ins for the"
    "framework (libmerrow_trader.so) and the broker SDK (libfutu_sdk.so) with"
    "their contract headers, CMake and pkg-config files to build against them,"
    "the simulated broker futu_sim_broker, and the documentation.")
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  # What the binaries link from outside the package, on Debian 12;
  # tests/packaging checks it against dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libprotobuf32 (>= 3.21.12), libssl3 (>= 3.0.0), libstdc++6 (>= 12)")
  debian_control_files()
endif()

include(CPack)

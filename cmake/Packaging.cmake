# SPDX-License-Identifier: Apache-2.0
# CPack, from the install rules: in a Linux build tree `cpack` makes the
# Debian packages of the Linux half, one for each install component
# (cmake/InstallLinux.cmake), in the Windows build tree a zip of the
# Windows half (Wheelhouse-VERSION-win64.zip). docs/packaging.md lists what
# each holds.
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
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quayside)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL quayside quayside_dev framework framework_dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The Debian revision: it moves when only the packaging changes.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(quayside_debian_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

# The framework stand-in is packaged under a name of its own and provides
# the names a real framework's packages would have, so that the gateway
# depends on whichever framework is installed; the stand-in and a real one
# conflict, holding the same files.
set(quayside_framework_runtime libmerrow-trader${PROJECT_VERSION_MAJOR})
set(quayside_framework_dev libmerrow-trader-dev)

# What the binaries link from outside the packages, on Debian 12;
# tests/packaging checks it against dpkg-shlibdeps.
set(quayside_c_runtime "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")

# name, section, depends, summary, then the description's lines.
function(quayside_debian_package component name section depends summary)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${name} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
  set(CPACK_COMPONENT_${c}_DESCRIPTION "${summary}" PARENT_SCOPE)
  string(JOIN "\n" description ${ARGN})
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
  # Each package's copyright file and Debian changelog, as Debian asks.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
                ${CMAKE_BINARY_DIR}/generated/debian/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

# The shlibs file names the package (or the name it provides) for whatever
# is built against its libraries; ldconfig runs through its trigger, so the
# packages need no maintainer scripts (and install into a root of their
# own with dpkg --root).
function(quayside_debian_shlibs component dependency)
  get_property(targets GLOBAL PROPERTY quayside_libraries_${component})
  set(shlibs "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      string(APPEND shlibs "lib${target} ${PROJECT_VERSION_MAJOR} ${dependency} (>= ${PROJECT_VERSION})\n")
    endif()
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/generated/debian/${component})
  file(WRITE ${dir}/shlibs "${shlibs}")
  file(WRITE ${dir}/triggers "activate-noawait ldconfig\n")
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_CONTROL_EXTRA ${dir}/shlibs ${dir}/triggers PARENT_SCOPE)
endfunction()

# The Debian changelog, and the upstream one under the name Debian gives it.
find_program(GZIP gzip REQUIRED)
set(quayside_debian_dir ${CMAKE_BINARY_DIR}/generated/debian)
foreach(pair IN ITEMS "cmake/debian/changelog:changelog.Debian.gz" "CHANGELOG.md:changelog.gz")
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 source)
  list(GET pair 1 packed)
  add_custom_command(OUTPUT ${quayside_debian_dir}/${packed}
    COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/${source} > ${quayside_debian_dir}/${packed}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    COMMENT "Debian's ${packed}")
  list(APPEND quayside_debian_changelogs ${quayside_debian_dir}/${packed})
endforeach()
add_custom_target(debian_changelogs ALL DEPENDS ${quayside_debian_changelogs})
install(FILES ${quayside_debian_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quayside
        COMPONENT quayside EXCLUDE_FROM_ALL)

quayside_debian_package(quayside quayside libs
  "${quayside_c_runtime}, libprotobuf32 (>= 3.21.12), libssl3 (>= 3.0.0), ${quayside_framework_runtime} (>= ${PROJECT_VERSION})"
  "Futu OpenAPI gateway plug-in for merrow_trader, with a simulated broker"
  "quayside (libquayside.so.1) is the broker gateway plug-in of the trading"
  "framework merrow_trader for the Futu OpenAPI: FutuGateway,"
  "FutuFuturesGateway and FutuCryptoGateway. The package holds the plug-in,"
  "the broker SDK it speaks through (libfutu_sdk.so.1), the simulated broker"
  "futu_sim_broker, the probe futu_probe and the documentation.")
quayside_debian_shlibs(quayside quayside)

quayside_debian_package(quayside_dev quayside-dev libdevel
  "quayside (= ${quayside_debian_version}), ${quayside_framework_dev} (>= ${PROJECT_VERSION})"
  "Futu OpenAPI gateway plug-in for merrow_trader - development files"
  "The headers of the quayside gateway plug-in and of the broker SDK"
  "contract, with the CMake package quayside (find_package(quayside 1)) and"
  "the pkg-config files quayside.pc and futu_sdk.pc, to build a program"
  "against them.")

quayside_debian_package(framework merrow-trader-standin libs
  "${quayside_c_runtime}"
  "stand-in for the merrow_trader trading framework"
  "libmerrow_trader.so.1, the part of the trading framework merrow_trader"
  "that the quayside gateway plug-in needs: its configuration, gateway base"
  "class, records and plug-in loader. A real framework package takes its"
  "place.")
quayside_debian_shlibs(framework ${quayside_framework_runtime})
set(CPACK_DEBIAN_FRAMEWORK_PACKAGE_PROVIDES "${quayside_framework_runtime} (= ${quayside_debian_version})")
set(CPACK_DEBIAN_FRAMEWORK_PACKAGE_CONFLICTS "${quayside_framework_runtime}")
set(CPACK_DEBIAN_FRAMEWORK_PACKAGE_REPLACES "${quayside_framework_runtime}")

quayside_debian_package(framework_dev merrow-trader-standin-dev libdevel
  "merrow-trader-standin (= ${quayside_debian_version})"
  "stand-in for the merrow_trader trading framework - development files"
  "The framework contract's headers (merrow_trader/), the link"
  "libmerrow_trader.so, the pkg-config file merrow_trader.pc and the"
  "framework's targets of the CMake package quayside.")
set(CPACK_DEBIAN_FRAMEWORK_DEV_PACKAGE_PROVIDES "${quayside_framework_dev} (= ${quayside_debian_version})")
set(CPACK_DEBIAN_FRAMEWORK_DEV_PACKAGE_CONFLICTS "${quayside_framework_dev}")
set(CPACK_DEBIAN_FRAMEWORK_DEV_PACKAGE_REPLACES "${quayside_framework_dev}")

include(CPack)

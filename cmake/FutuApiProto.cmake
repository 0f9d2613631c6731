# SPDX-License-Identifier: Apache-2.0
# The broker's message definitions: the .proto files of its npm package
# futu-api, pinned and checked against the package's published integrity.
# Only the package's proto/ folder is unpacked; nothing else of it is used.
#
# FUTU_API_PROTO_DIR may name a local folder holding the same .proto files,
# for a machine that cannot reach the npm registry.

set(FUTU_API_VERSION "10.11.7108")
# The registry's published integrity, sha512-HbrFhKHlWEmtPb5pS8wJlBE5dre4Nvp4
# pFOvvonwFr77Sk/IyAAGGKZrnvx56REWmVoo+hgiEPSDSUEzmah2qg==, in hex.
set(FUTU_API_SHA512
  "1dbac584a1e55849ad3dbe694bcc0994113976b7b836fa78a453afbe89f016be"
  "fb4a4fc8c8000618a66b9efc79e91116995a28fa182210f48349413399a876aa")
string(JOIN "" FUTU_API_SHA512 ${FUTU_API_SHA512})
set(FUTU_API_PROTO_DIR "" CACHE PATH
  "A folder holding futu-api's .proto files; empty: fetch the pinned package with npm")

function(futu_api_proto_dir out)
  if(FUTU_API_PROTO_DIR)
    if(NOT EXISTS "${FUTU_API_PROTO_DIR}/Common.proto")
      message(FATAL_ERROR "FUTU_API_PROTO_DIR=${FUTU_API_PROTO_DIR} holds no Common.proto")
    endif()
    set(${out} "${FUTU_API_PROTO_DIR}" PARENT_SCOPE)
    return()
  endif()
  set(cache "${CMAKE_BINARY_DIR}/_deps/futu-api-${FUTU_API_VERSION}")
  set(tarball "${cache}/futu-api-${FUTU_API_VERSION}.tgz")
  if(NOT EXISTS "${cache}/package/proto/Common.proto")
    file(MAKE_DIRECTORY "${cache}")
    if(NOT EXISTS "${tarball}")
      find_program(NPM npm REQUIRED)
      execute_process(
        COMMAND "${NPM}" pack "futu-api@${FUTU_API_VERSION}" --pack-destination "${cache}"
                --silent --ignore-scripts
        WORKING_DIRECTORY "${cache}"
        RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
      if(NOT rc EQUAL 0 OR NOT EXISTS "${tarball}")
        message(FATAL_ERROR "npm pack futu-api@${FUTU_API_VERSION} failed: ${err}\n"
                            "Set FUTU_API_PROTO_DIR to a folder of its .proto files instead.")
      endif()
    endif()
    file(SHA512 "${tarball}" actual)
    if(NOT actual STREQUAL FUTU_API_SHA512)
      file(REMOVE "${tarball}")
      message(FATAL_ERROR "futu-api-${FUTU_API_VERSION}.tgz does not match its published "
                          "integrity (sha512 ${actual}); removed it")
    endif()
    file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${cache}"
         PATTERNS "package/proto/*.proto")
  endif()
  set(${out} "${cache}/package/proto" PARENT_SCOPE)
endfunction()

# The host's wire layer: command arguments, state, records, database paths and the updater.
# Targets built from VELMAR_WIRE_SOURCES link VELMAR_WIRE_LIBRARIES.
set(VELMAR_WIRE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/args.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/db_path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/updater.cpp
)
set(VELMAR_WIRE_TESTS
    ${CMAKE_CURRENT_LIST_DIR}/tests/args_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/db_path_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/records_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/state_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/updater_test.cpp
)

pkg_check_modules(VELMAR_WIRE_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(VELMAR_WIRE_CURL REQUIRED IMPORTED_TARGET libcurl)
set(VELMAR_WIRE_LIBRARIES PkgConfig::VELMAR_WIRE_SODIUM PkgConfig::VELMAR_WIRE_CURL)

# The updater is built in only when both are set (a release-signing key and its feed).
set(VELMAR_UPDATER_ENDPOINT "" CACHE STRING "https address of the update manifest")
set(VELMAR_UPDATER_PUBKEY "" CACHE STRING "base64 form of the minisign public key file")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/src/updater.cpp PROPERTIES
    COMPILE_DEFINITIONS "VELMAR_APP_VERSION=\"${PROJECT_VERSION}\";VELMAR_UPDATER_ENDPOINT=\"${VELMAR_UPDATER_ENDPOINT}\";VELMAR_UPDATER_PUBKEY=\"${VELMAR_UPDATER_PUBKEY}\"")

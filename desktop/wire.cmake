# The host's argument readers, application state, wire records and updater: sources and tests,
# paths relative to desktop/. Kept apart from CMakeLists.txt so that each list has one owner.
set(VELMAR_WIRE_SOURCES
    src/args.cpp
    src/json_answer.cpp
    src/records.cpp
    src/state.cpp
    src/updater.cpp
)
set(VELMAR_WIRE_TESTS
    tests/args_test.cpp
    tests/records_test.cpp
    tests/state_test.cpp
    tests/updater_test.cpp
)

# The updater's HTTP client and signature check; velmar_wire links both when they exist.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

# An update must be newer than this build's version.
set_source_files_properties(src/updater.cpp PROPERTIES COMPILE_DEFINITIONS
    "VELMAR_APP_VERSION=\"${PROJECT_VERSION}\"")

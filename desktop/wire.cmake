# The host's wire layer: command arguments, state, records, database paths and the updater.
set(VELMAR_WIRE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/args.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/db_path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/state.cpp
)
set(VELMAR_WIRE_TESTS
    ${CMAKE_CURRENT_LIST_DIR}/tests/args_test.cpp
)

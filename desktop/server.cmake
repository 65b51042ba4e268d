# The server-account modules of the host, built as velmar_server on top of the local-storage and
# wire layers: sign-in, restore at start, offline opening and sign-out, the sync run and its
# background task, the PIN reset. Included by desktop/CMakeLists.txt after local.cmake; the
# command registrations join the shell's sources.

set(VELMAR_SERVER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/sessions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/login.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/restore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/offline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/lock_reset.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sync_task.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/migration.cpp
)

add_library(velmar_server STATIC ${VELMAR_SERVER_SOURCES})
target_include_directories(velmar_server PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_compile_options(velmar_server PRIVATE -Wall -Wextra)
target_link_libraries(velmar_server PUBLIC velmar_local velmar_wire velmar_core
                      PRIVATE OpenSSL::Crypto Threads::Threads)

list(APPEND VELMAR_SHELL_SOURCES src/commands_server.cpp)
# Sharing and the migration of the local storage into an account.
list(APPEND VELMAR_SHELL_SOURCES src/commands_share.cpp src/commands_migrate.cpp)

set(VELMAR_SERVER_TESTS
    ${CMAKE_CURRENT_LIST_DIR}/tests/sessions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/server_commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sync_task_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/migration_test.cpp
)

# One program per test file, against the test double on loopback; tokens in files.
function(velmar_server_add_tests library support)
    foreach(test_source ${VELMAR_SERVER_TESTS})
        get_filename_component(test_name ${test_source} NAME_WE)
        add_executable(${test_name} ${test_source}
                       ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests/support/server_fixture.cpp)
        target_include_directories(${test_name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests)
        target_link_libraries(${test_name} PRIVATE ${library} ${support} GTest::gtest_main)
        add_test(NAME ${test_name} COMMAND ${test_name} --gtest_brief=1)
        set_tests_properties(${test_name} PROPERTIES
                             ENVIRONMENT "VELMAR_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp;VELMAR_TOKEN_FILE=1"
                             TIMEOUT 600)
    endforeach()
endfunction()

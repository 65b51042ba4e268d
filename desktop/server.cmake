# The server-account modules of the host: sessions and scopes, sign-in, restore at start, offline
# opening and sign-out, the sync run and its background task, the PIN reset. Included by
# desktop/CMakeLists.txt, which builds VELMAR_SERVER_SOURCES into velmar_lib and makes a test
# program of each file of VELMAR_SERVER_TESTS.

set(VELMAR_SERVER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/scope_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sessions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/login.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/restore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/offline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/lock_reset.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sync_task.cpp
    # Until the local storage brings the lock and its session opener.
    ${CMAKE_CURRENT_LIST_DIR}/src/lock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/local_storage.cpp
)
set(VELMAR_SERVER_LIBS OpenSSL::Crypto)
# The commands, registered with the router of the shell's library.
set(VELMAR_SERVER_SHELL_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/commands_server.cpp)
# The Unicode rules of the core, reached in its source folder until the core publishes them.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/src/sessions.cpp PROPERTIES
    INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR}/core/src")

set(VELMAR_SERVER_TESTS
    ${CMAKE_CURRENT_LIST_DIR}/tests/sessions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/server_commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sync_task_test.cpp
)

function(velmar_server_add_tests library support)
    foreach(test_source ${VELMAR_SERVER_TESTS})
        get_filename_component(test_name ${test_source} NAME_WE)
        add_executable(${test_name} ${test_source}
                       ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests/support/server_fixture.cpp)
        target_include_directories(${test_name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/src
                                   ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests)
        target_link_libraries(${test_name} PRIVATE ${library} ${support} GTest::gtest_main)
        add_test(NAME ${test_name} COMMAND ${test_name} --gtest_brief=1)
        set_tests_properties(${test_name} PROPERTIES
                             ENVIRONMENT "VELMAR_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp;VELMAR_TOKEN_FILE=1"
                             TIMEOUT 600)
    endforeach()
endfunction()

# The host's local-storage modules: token vault, data folder and encryption key, the file names of
# an account's scope (and so its database's path), application lock, former data, local storage
# and the node commands, built as velmar_local (on top of the wire
# layer); their command registrations join the shell's sources. Included by desktop/CMakeLists.txt
# after VELMAR_SHELL_SOURCES is set; tests/CMakeLists.txt calls velmar_local_add_tests. Tests of
# VELMAR_LOCAL_KEYRING_TESTS run inside their own D-Bus session with a fresh GNOME Keyring
# (tests/with_keyring.sh).

pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)

set(VELMAR_LOCAL_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/keychain_secret.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/tokens.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/data.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/lock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/biometric.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/local_authentication.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/lock_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/legacy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/last_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/safe_write.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/scope_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/db_path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/local.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/node_patch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/nodes.cpp
)
set(VELMAR_LOCAL_LIBS PkgConfig::LIBSECRET PkgConfig::ARGON2)

add_library(velmar_local STATIC ${VELMAR_LOCAL_SOURCES})
target_include_directories(velmar_local PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_compile_options(velmar_local PRIVATE -Wall -Wextra)
target_link_libraries(velmar_local PUBLIC velmar_wire velmar_core
                      PRIVATE ${VELMAR_LOCAL_LIBS} Threads::Threads)

list(APPEND VELMAR_SHELL_SOURCES src/commands_lock.cpp src/commands_local.cpp src/commands_tree.cpp)

set(VELMAR_LOCAL_TESTS
    ${CMAKE_CURRENT_LIST_DIR}/tests/tokens_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/db_path_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/data_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/lock_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/biometric_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/legacy_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/local_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/nodes_test.cpp
)
set(VELMAR_LOCAL_KEYRING_TESTS
    ${CMAKE_CURRENT_LIST_DIR}/tests/keychain_test.cpp
)

# One program per test file; keyring tests get the wrapper.
function(velmar_local_add_tests library support)
    foreach(test_source ${VELMAR_LOCAL_TESTS} ${VELMAR_LOCAL_KEYRING_TESTS})
        get_filename_component(test_name ${test_source} NAME_WE)
        add_executable(${test_name} ${test_source})
        target_include_directories(${test_name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/src)
        target_link_libraries(${test_name} PRIVATE ${library} ${support} GTest::gtest_main)
        if(test_source IN_LIST VELMAR_LOCAL_KEYRING_TESTS)
            add_test(NAME ${test_name}
                     COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests/with_keyring.sh
                             $<TARGET_FILE:${test_name}> --gtest_brief=1)
        else()
            add_test(NAME ${test_name} COMMAND ${test_name} --gtest_brief=1)
        endif()
        set_tests_properties(${test_name} PROPERTIES
                             ENVIRONMENT "VELMAR_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp"
                             TIMEOUT 600)
    endforeach()
endfunction()

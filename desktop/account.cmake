# The account commands of the host: profile, picture, password, signed-in devices, two-factor
# set-up and user administration, all requests of the current session's client. Included by
# desktop/CMakeLists.txt after server.cmake; tests/CMakeLists.txt calls velmar_account_add_tests.

list(APPEND VELMAR_SHELL_SOURCES src/commands_account.cpp)

# Through the router, against the test double on loopback.
function(velmar_account_add_tests)
    add_executable(account_commands_test
                   ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests/account_commands_test.cpp)
    target_include_directories(account_commands_test PRIVATE
                               ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests)
    target_link_libraries(account_commands_test PRIVATE velmar_lib_test velmar_test_support
                          GTest::gtest_main)
    add_test(NAME account_commands_test COMMAND account_commands_test --gtest_brief=1)
    set_tests_properties(account_commands_test PROPERTIES
                         ENVIRONMENT "VELMAR_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp" TIMEOUT 600)
endfunction()

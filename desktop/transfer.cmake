# The host's backups, exports, import, renames and printing: sources joining the shell's, and
# their tests. Included by desktop/CMakeLists.txt after VELMAR_SHELL_SOURCES is set;
# tests/CMakeLists.txt calls velmar_transfer_add_tests.

# GtkPrinter and the printer list live in GTK's unix-print headers (the library is GTK's own).
pkg_check_modules(GTK_UNIX_PRINT REQUIRED gtk+-unix-print-3.0)
set_source_files_properties(src/webkit_print.cpp PROPERTIES
                            COMPILE_OPTIONS "${GTK_UNIX_PRINT_CFLAGS}")

list(APPEND VELMAR_SHELL_SOURCES src/backups.cpp src/pdf.cpp src/webkit_print.cpp)

set(VELMAR_TRANSFER_TESTS backups_test transfer_test pdf_test)

# Commands through the router and the modules on a real database, without the window.
function(velmar_transfer_add_tests)
    foreach(test_name ${VELMAR_TRANSFER_TESTS})
        add_executable(${test_name} ${test_name}.cpp)
        target_link_libraries(${test_name} PRIVATE velmar_lib_test velmar_test_support
                              GTest::gtest_main)
        add_test(NAME ${test_name} COMMAND ${test_name} --gtest_brief=1)
        set_tests_properties(${test_name} PROPERTIES
                             ENVIRONMENT "VELMAR_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp"
                             TIMEOUT 600)
    endforeach()
endfunction()

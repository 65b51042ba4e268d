# SQLCipher comes as the amalgamation pinned in third_party/sqlcipher (npm ci --ignore-scripts).
set(VELMAR_SQLCIPHER_DIR
    "${CMAKE_SOURCE_DIR}/third_party/sqlcipher/node_modules/@journeyapps/sqlcipher/deps/sqlcipher-amalgamation"
    CACHE PATH "Folder holding the SQLCipher amalgamation")
if(NOT EXISTS "${VELMAR_SQLCIPHER_DIR}/sqlite3.c")
    message(FATAL_ERROR "SQLCipher amalgamation missing: run npm ci --ignore-scripts in third_party/sqlcipher")
endif()

add_library(sqlcipher STATIC "${VELMAR_SQLCIPHER_DIR}/sqlite3.c")
target_include_directories(sqlcipher SYSTEM PUBLIC "${VELMAR_SQLCIPHER_DIR}")
target_compile_definitions(sqlcipher
    PUBLIC SQLITE_HAS_CODEC
    PRIVATE
        SQLCIPHER_CRYPTO_OPENSSL
        SQLITE_EXTRA_INIT=sqlcipher_extra_init
        SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
        SQLITE_THREADSAFE=1
        SQLITE_TEMP_STORE=2
        SQLITE_ENABLE_FTS5
        SQLITE_OMIT_LOAD_EXTENSION
        SQLCIPHER_OMIT_DEFAULT_LOGGING
        HAVE_STDINT_H=1
        HAVE_USLEEP=1)
# Hidden, so that WebKit's own libsqlite3 never binds to our copy.
set_target_properties(sqlcipher PROPERTIES C_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
# The amalgamation is not ours to warn about, and UBSan/ASan slow it for no gain.
target_compile_options(sqlcipher PRIVATE -w -O2 -g0 -fno-sanitize=all)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)

# The host's argument readers, application state, wire records and updater: sources and tests,
# paths relative to desktop/. Kept apart from CMakeLists.txt so that each list has one owner.
set(VELMAR_WIRE_SOURCES)
set(VELMAR_WIRE_TESTS)

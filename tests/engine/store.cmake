tarvel_add_test(engine_store_test SOURCES store_files_test.cpp store_startup_test.cpp
                flush_counter.cpp LABELS core)

# The crash test kills this helper again and again while it appends to a queue.
add_executable(engine_store_crash_helper store_crash_helper.cpp)
target_include_directories(engine_store_crash_helper PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(engine_store_crash_helper PRIVATE tarvel_core)
tarvel_add_test(engine_store_crash_test SOURCES store_crash_test.cpp LABELS core)
target_compile_definitions(engine_store_crash_test
    PRIVATE ENGINE_STORE_CRASH_HELPER="$<TARGET_FILE:engine_store_crash_helper>")
add_dependencies(engine_store_crash_test engine_store_crash_helper)

# The revocation crash test kills this helper at each step of ending a binding.
add_executable(engine_revocation_crash_helper revocation_crash_helper.cpp)
target_link_libraries(engine_revocation_crash_helper PRIVATE tarvel_core)
tarvel_add_test(engine_revocation_crash_test SOURCES revocation_crash_test.cpp LABELS core)
target_compile_definitions(engine_revocation_crash_test
    PRIVATE ENGINE_REVOCATION_CRASH_HELPER="$<TARGET_FILE:engine_revocation_crash_helper>")
add_dependencies(engine_revocation_crash_test engine_revocation_crash_helper)

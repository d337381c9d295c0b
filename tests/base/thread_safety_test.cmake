# Checks that the compiler refuses data guarded by a mutex when it is touched without the lock.
#   cmake -DCLANG=... -DSOURCE_DIR=... -P thread_safety_test.cmake
execute_process(
    COMMAND ${CLANG} -std=c++20 -fsyntax-only -Wthread-safety -Werror=thread-safety
            -I${SOURCE_DIR}/src ${SOURCE_DIR}/tests/base/unguarded_access.cpp
    RESULT_VARIABLE status ERROR_VARIABLE output)
if(status EQUAL 0)
    message(FATAL_ERROR "an access without the lock compiled")
endif()
if(NOT output MATCHES "requires holding mutex")
    message(FATAL_ERROR "refused for another reason:\n${output}")
endif()

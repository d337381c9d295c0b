# Entry names, and a store that cannot be reached: needs dbus-daemon, never a keyring.
tarvel_add_test(api_token_store_test SOURCES token_store_test.cpp LABELS core)

# The real Secret Service: one ctest entry running every case against one throw-away
# gnome-keyring-daemon. Run under with-keyring already (the whole ctest), the script reuses it.
add_executable(api_token_store_keyring_test token_store_keyring_test.cpp)
target_link_libraries(api_token_store_keyring_test PRIVATE tarvel_core tarvel_test_support
                                                           GTest::gtest_main)
add_test(NAME api_token_store_keyring
         COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-keyring
                 $<TARGET_FILE:api_token_store_keyring_test> --gtest_filter=-LockedKeyring.*)
# Locking the keyring would disturb every other user of a shared one.
add_test(NAME api_token_store_locked_keyring
         COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-keyring --private
                 $<TARGET_FILE:api_token_store_keyring_test> --gtest_filter=LockedKeyring.*)
set_tests_properties(api_token_store_keyring api_token_store_locked_keyring
                     PROPERTIES LABELS "core;keyring" TIMEOUT 120)

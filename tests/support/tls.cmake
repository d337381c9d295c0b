# tarvel_test_https: an in-process HTTPS server and certificate authorities made for the test run
# (https_test_server.h, test_ca.h, tls_identity.h) and a TLS server that sends scripted bytes
# (raw_tls_server.h).
# Tests that talk HTTPS add it with `LIBS tarvel_test_https`.
find_package(OpenSSL 3 REQUIRED)
# Debian's cpp-httplib is a compiled library; its pkg-config flags carry the feature macros
# (OpenSSL support among them) that its header must see to match the library.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_library(tarvel_test_https STATIC https_test_server.cpp raw_tls_server.cpp test_ca.cpp
    tls_identity.cpp)
target_include_directories(tarvel_test_https PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tarvel_test_https
    PUBLIC tarvel_test_support
    PRIVATE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)

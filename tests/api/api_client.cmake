tarvel_add_test(api_client_test
    SOURCES api_client_test.cpp
    LABELS core
    LIBS tarvel_test_https)
tarvel_add_test(diagnostics_test
    SOURCES diagnostics_test.cpp
    LABELS core
    LIBS tarvel_test_https)

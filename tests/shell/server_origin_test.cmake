# Which texts the build accepts as TARVEL_SERVER_ORIGIN. Run with cmake -P.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/server_origin.cmake)

set(accepted
    "https://office.tarvel-mirk.ru"
    "https://127.0.0.1:8443"
    "https://localhost:1"
    "https://[::1]:65535"
    "https://a-b.example"
    "https://x")
set(refused
    "http://office.tarvel-mirk.ru"
    "https://office.tarvel-mirk.ru/"
    "https://office.tarvel-mirk.ru/api"
    "https://office.tarvel-mirk.ru?x=1"
    "https://"
    "https://:8443"
    "https://user@office.tarvel-mirk.ru"
    "https://-office.example"
    "https://office..example"
    "https://office.example:0"
    "https://office.example:65536"
    "https://office.example:"
    "https://office example"
    "office.tarvel-mirk.ru"
    " https://office.tarvel-mirk.ru"
    "HTTPS://office.tarvel-mirk.ru"
    "https://office.example\";int x;\"")

set(failures 0)
foreach(origin IN LISTS accepted)
    tarvel_server_origin_error("${origin}" error)
    if(error)
        message(SEND_ERROR "refused ${origin}: ${error}")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()
foreach(origin IN LISTS refused)
    tarvel_server_origin_error("${origin}" error)
    if(NOT error)
        message(SEND_ERROR "accepted ${origin}")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} origin(s) judged wrongly")
endif()

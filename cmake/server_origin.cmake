# tarvel_server_origin_error(<origin> <out-var>): sets <out-var> to why the text is not an https
# origin (scheme://host[:port], no path, no trailing slash), or to "" when it is one. The host is a
# name, an IPv4 address or a bracketed IPv6 address; the port 1 to 65535.
function(tarvel_server_origin_error origin out)
    set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
    set(host "(${label}(\\.${label})*|\\[[0-9A-Fa-f:.]+\\])")
    if(NOT origin MATCHES "^https://${host}(:([0-9]+))?$")
        set(${out} "must be an https origin such as https://office.example.ru or \
https://127.0.0.1:8443, without a path or a trailing slash" PARENT_SCOPE)
        return()
    endif()
    if(NOT "${CMAKE_MATCH_6}" STREQUAL "" AND (CMAKE_MATCH_6 LESS 1 OR CMAKE_MATCH_6 GREATER 65535))
        set(${out} "port ${CMAKE_MATCH_6} is out of range" PARENT_SCOPE)
        return()
    endif()
    set(${out} "" PARENT_SCOPE)
endfunction()

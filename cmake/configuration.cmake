# The build-time configuration: the settings of a build and the names the program goes by. The
# portable shell writes them into its config.h; the desktop backend and the packaging use them too.

set(TARVEL_SERVER_ORIGIN "https://office.tarvel-mirk.ru" CACHE STRING
    "The organisation's server: an https origin without a path or a trailing slash")
# Empty unless given: a build without the key of its own releases has self-update off (and says
# so at start), rather than trusting a key that nobody building it holds.
set(TARVEL_UPDATE_PUBKEY "" CACHE STRING
    "The minisign public key that signs releases (base64 of the .pub file, or its key line); empty: no self-update")
set(TARVEL_CA_FILE "" CACHE FILEPATH
    "Development and test builds only: a PEM bundle trusted instead of the system's authorities")
option(TARVEL_WEBDRIVER "Accept --automation and let WebKitWebDriver drive the window (tests)" OFF)
set(TARVEL_FIRST_UPDATE_CHECK 120 CACHE STRING
    "Seconds from start-up to the first update check; only test builds (TARVEL_CA_FILE) may wait less")
if(NOT TARVEL_FIRST_UPDATE_CHECK MATCHES "^[0-9]+$" OR
   (NOT TARVEL_FIRST_UPDATE_CHECK EQUAL 120 AND NOT TARVEL_CA_FILE))
    message(FATAL_ERROR "TARVEL_FIRST_UPDATE_CHECK is 120 seconds except in test builds")
endif()
set(TARVEL_PAGE_RELEASE_SECONDS 60 CACHE STRING
    "Seconds the window stays hidden before a page holding nothing of its own is ended; 0: never")
if(NOT TARVEL_PAGE_RELEASE_SECONDS MATCHES "^[0-9]+$")
    message(FATAL_ERROR "TARVEL_PAGE_RELEASE_SECONDS must be a whole number of seconds")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/server_origin.cmake)
tarvel_server_origin_error("${TARVEL_SERVER_ORIGIN}" origin_error)
if(origin_error)
    message(FATAL_ERROR "TARVEL_SERVER_ORIGIN ${origin_error}; got \"${TARVEL_SERVER_ORIGIN}\"")
endif()
if(TARVEL_UPDATE_PUBKEY AND NOT TARVEL_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "TARVEL_UPDATE_PUBKEY must be the base64 text of a minisign public key")
endif()
if(TARVEL_CA_FILE)
    if(NOT IS_ABSOLUTE "${TARVEL_CA_FILE}")
        message(FATAL_ERROR "TARVEL_CA_FILE must be an absolute path")
    endif()
    if(NOT EXISTS "${TARVEL_CA_FILE}")
        message(WARNING "TARVEL_CA_FILE ${TARVEL_CA_FILE} does not exist (yet)")
    endif()
endif()
# A C++ string literal of the path.
string(REPLACE "\\" "\\\\" TARVEL_CA_FILE_ESCAPED "${TARVEL_CA_FILE}")
string(REPLACE "\"" "\\\"" TARVEL_CA_FILE_ESCAPED "${TARVEL_CA_FILE_ESCAPED}")

set(TARVEL_IDENTIFIER "ru.tarvel-mirk.office")
set(TARVEL_PRODUCT_NAME "Тарвель офис")
set(TARVEL_DESCRIPTION "Тарвель офис — учёт рабочего времени (клиент)")
set(TARVEL_PACKAGE_NAME "tarvel-office-client")
set(TARVEL_EXECUTABLE_NAME "tarvel-office")
# A build for the development server or for the tests lives apart from an installed client on
# the same desktop: another application id (so neither hands over to the other), data directory
# and keyring service, and no autostart entry. Otherwise its first sync would send the installed
# client's tokens to the development server, which refuses them, and the accounts would go.
if(TARVEL_CA_FILE OR TARVEL_WEBDRIVER)
    set(TARVEL_DEVELOPMENT_BUILD_VALUE true)
    set(TARVEL_APPLICATION_ID "${TARVEL_IDENTIFIER}.dev")
else()
    set(TARVEL_DEVELOPMENT_BUILD_VALUE false)
    set(TARVEL_APPLICATION_ID "${TARVEL_IDENTIFIER}")
endif()
if(TARVEL_WEBDRIVER)
    set(TARVEL_WEBDRIVER_VALUE true)
else()
    set(TARVEL_WEBDRIVER_VALUE false)
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(TARVEL_DEVELOPER_TOOLS_VALUE true)
else()
    set(TARVEL_DEVELOPER_TOOLS_VALUE false)
endif()

# What a Linux installation carries beside the program, and the Debian package (CPack's DEB
# generator) that installs it all under /usr. Included by the Linux backend, whose names it uses.

# ---- AppStream metainfo and man page ----

# The release date: SOURCE_DATE_EPOCH when the release sets it, otherwise today.
string(TIMESTAMP TARVEL_RELEASE_DATE "%Y-%m-%d" UTC)
set(metainfo ${CMAKE_CURRENT_BINARY_DIR}/${TARVEL_IDENTIFIER}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/data/${TARVEL_IDENTIFIER}.metainfo.xml.in ${metainfo} @ONLY)
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

find_program(GZIP gzip REQUIRED)
set(man_source ${PROJECT_SOURCE_DIR}/data/${TARVEL_EXECUTABLE_NAME}.1)
set(man_page ${CMAKE_CURRENT_BINARY_DIR}/${TARVEL_EXECUTABLE_NAME}.1.gz)
# -n: no name or time stamp inside, so the same page packs to the same bytes.
add_custom_command(OUTPUT ${man_page}
    COMMAND ${GZIP} -9nc ${man_source} > ${man_page}
    DEPENDS ${man_source}
    COMMENT "Packing the man page")
add_custom_target(tarvel_man_page ALL DEPENDS ${man_page})
# Installed with the program, so it comes with it.
add_dependencies(tarvel-office tarvel_man_page)
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ---- the Debian package ----

set(TARVEL_PACKAGE_MAINTAINER "Тарвель <office@tarvel-mirk.ru>" CACHE STRING
    "The Maintainer of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TARVEL_EXECUTABLE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TARVEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${TARVEL_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION
    "Сотрудник привязывает компьютер кодом от руководителя и одной кнопкой\nначинает и заканчивает рабочий день. Действия сохраняются на диске и\nдоставляются на сервер организации, когда есть связь.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries the program links, found by dpkg-shlibdeps; the web process's sandbox, which the
# program turns on; a Secret Service for the device tokens.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
# Installed stripped; the release command keeps the debug information in a file of its own,
# found by the build id the stripped program still carries.
set(CPACK_STRIP_FILES ON)
include(CPack)

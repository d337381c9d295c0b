# What a Linux installation carries beside the program, and the Debian package (CPack's DEB
# generator) that installs it all under /usr. Included by the Linux backend, whose names it uses.

set(TARVEL_PACKAGE_MAINTAINER "Тарвель <office@tarvel-mirk.ru>" CACHE STRING
    "The Maintainer of the Debian package")
find_program(GZIP gzip REQUIRED)

# The release date: SOURCE_DATE_EPOCH when the release sets it, otherwise today.
string(TIMESTAMP TARVEL_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP TARVEL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# tarvel_packed_file(<template> <name>): <name>.gz in the build tree, made from the template with
# the version and the date filled in. gzip -n keeps no name or time stamp inside, so the same
# text packs to the same bytes.
function(tarvel_packed_file template name out)
    set(text ${CMAKE_CURRENT_BINARY_DIR}/${name})
    set(packed ${text}.gz)
    configure_file(${template} ${text} @ONLY)
    add_custom_command(OUTPUT ${packed}
        COMMAND ${GZIP} -9nc ${text} > ${packed}
        DEPENDS ${text}
        COMMENT "Packing ${name}")
    set(${out} ${packed} PARENT_SCOPE)
endfunction()

# ---- AppStream metainfo, man page, copyright and changelog ----

set(metainfo ${CMAKE_CURRENT_BINARY_DIR}/${TARVEL_IDENTIFIER}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/data/${TARVEL_IDENTIFIER}.metainfo.xml.in ${metainfo} @ONLY)
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

tarvel_packed_file(${PROJECT_SOURCE_DIR}/data/${TARVEL_EXECUTABLE_NAME}.1.in
                   ${TARVEL_EXECUTABLE_NAME}.1 man_page)
tarvel_packed_file(${PROJECT_SOURCE_DIR}/data/changelog.in changelog changelog)
add_custom_target(tarvel_documents ALL DEPENDS ${man_page} ${changelog})
# Installed with the program, so they come with it.
add_dependencies(tarvel-office tarvel_documents)
# The page is written in Russian, so it goes where man looks for a Russian locale's pages.
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man1)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${TARVEL_PACKAGE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright ${changelog} DESTINATION ${doc_dir})

# ---- launch at every user's first login ----

# The package's entry starts the program for every user, from the first login on; the entry the
# program writes into a user's own autostart folder has the same name and so takes its place,
# and the program never starts twice. Only an installation for the whole system (prefix /usr)
# has one: a per-user installation is started by the user's own entry.
set(system_autostart /etc/xdg/autostart/${TARVEL_IDENTIFIER}.desktop)
set(autostart_template ${CMAKE_CURRENT_BINARY_DIR}/${TARVEL_IDENTIFIER}.autostart.desktop.in)
configure_file(${PROJECT_SOURCE_DIR}/data/${TARVEL_IDENTIFIER}.autostart.desktop.in
               ${autostart_template} @ONLY)
install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        include(${CMAKE_CURRENT_SOURCE_DIR}/desktop_entry.cmake)
        set(program \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${TARVEL_EXECUTABLE_NAME}\")
        tarvel_exec_argument(\"\${program}\" TARVEL_INSTALLED_EXEC)
        tarvel_desktop_string(\"\${program}\" TARVEL_INSTALLED_TRYEXEC)
        set(entry ${CMAKE_CURRENT_BINARY_DIR}/autostart/${TARVEL_IDENTIFIER}.desktop)
        configure_file(${autostart_template} \${entry} @ONLY)
        file(INSTALL \${entry} DESTINATION /etc/xdg/autostart)
    endif()
")

# ---- the Debian package ----

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TARVEL_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TARVEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${TARVEL_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION
    "Сотрудник привязывает компьютер кодом из 8 цифр от руководителя и одной\nкнопкой начинает и заканчивает рабочий день. Действия сохраняются на диске\nи доставляются на сервер организации, когда есть связь.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links, found by dpkg-shlibdeps; the web process's sandbox, which the
# program turns on; the system's authorities, the only ones a release trusts; and a Secret
# Service for the device tokens, without which it does not start: the packages of Debian that
# own org.freedesktop.secrets on the session bus (GNOME Keyring, KWallet's daemon, KeePassXC).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "bubblewrap, xdg-dbus-proxy, ca-certificates, gnome-keyring | libkf5wallet-bin | keepassxc")
# Earlier releases were packaged as tarvel-office; installing this one removes that one and takes
# over its files, the system autostart entry with the administrator's changes included.
set(CPACK_DEBIAN_PACKAGE_CONFLICTS tarvel-office)
set(CPACK_DEBIAN_PACKAGE_REPLACES tarvel-office)
# The system autostart entry is the administrator's to change; an upgrade keeps their change.
set(conffiles ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles)
file(WRITE ${conffiles} "${system_autostart}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${conffiles})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Installed stripped; the release command puts the debug information into a -dbgsym package,
# found by the build id the stripped program still carries.
set(CPACK_STRIP_FILES ON)
include(CPack)

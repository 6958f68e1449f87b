# What `cmake --install` puts where (prefix /usr/local unless told), and the Debian package made of it.
#
#   bin/kestrane                  -> ../lib/kestrane/kestrane (the program finds Sensor.dll in the folder
#                                    of its real file, so a symbolic link on the PATH keeps that folder)
#   bin/kestrane-demo             the program with the simulator, beside the sensor pad
#   bin/kestrane-sensors          -> ../lib/kestrane/kestrane-sensors
#   lib/kestrane/                 the program, its default Sensor.dll, kestrane-sensors, the sensor pad
#   lib/kestrane/demo/            a copy of the program beside the simulator, which must be called Sensor.dll
#                                 too; a link would not do, as the program would look in the folder it leads to
#   lib/udev/rules.d/             read access to accelerometers' event nodes for the user at the seat
#   share/applications, share/icons/hicolor, share/metainfo, share/man/man1, share/doc/kestrane
include(GNUInstallDirs)

set(KESTRANE_PRIVATE_DIR lib/kestrane)
set(KESTRANE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrane)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(staged ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${staged})

# Every folder made by the installation is world-readable, whatever the umask of whoever installs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(library_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(TARGETS kestrane kestrane-sensors sensorpad RUNTIME DESTINATION ${KESTRANE_PRIVATE_DIR})
install(TARGETS sensor_linux LIBRARY DESTINATION ${KESTRANE_PRIVATE_DIR} PERMISSIONS ${library_permissions})
install(TARGETS kestrane RUNTIME DESTINATION ${KESTRANE_PRIVATE_DIR}/demo)
install(TARGETS sensor_simulator LIBRARY DESTINATION ${KESTRANE_PRIVATE_DIR}/demo PERMISSIONS ${library_permissions})

# The commands on the PATH, relative to where they stand so the tree can move (a staging folder, DESTDIR).
file(RELATIVE_PATH bin_to_private /${CMAKE_INSTALL_BINDIR} /${KESTRANE_PRIVATE_DIR})
file(CREATE_LINK ${bin_to_private}/kestrane ${staged}/kestrane SYMBOLIC)
file(CREATE_LINK ${bin_to_private}/kestrane-sensors ${staged}/kestrane-sensors SYMBOLIC)
install(FILES ${staged}/kestrane ${staged}/kestrane-sensors DESTINATION ${CMAKE_INSTALL_BINDIR})
configure_file(${packaging}/kestrane-demo.in ${staged}/kestrane-demo @ONLY)
install(PROGRAMS ${staged}/kestrane-demo DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${packaging}/70-kestrane-accelerometer.rules DESTINATION lib/udev/rules.d)

install(FILES ${packaging}/kestrane.desktop ${packaging}/kestrane-demo.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${packaging}/example.kestrane.kestrane.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)

# The icon at the sizes desktops ask for, all drawn from the one .ico: magnified to whole pixels
# (so the pixel art stays sharp), then averaged down to each size.
find_program(KESTRANE_CONVERT NAMES convert REQUIRED DOC "ImageMagick's convert, which renders the icon's sizes")
set(icon_source ${PROJECT_SOURCE_DIR}/resources/kestrane.ico)
set(icon_files)
foreach(size 16 22 24 32 48 64 128 256)
  set(icon ${staged}/icons/${size}x${size}/kestrane.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}/icons/${size}x${size}
    COMMAND ${KESTRANE_CONVERT} "${icon_source}[0]" -filter point -resize 800% -filter box -resize ${size}x${size}
            -strip -define png:exclude-chunks=date,time PNG32:${icon}
    DEPENDS ${icon_source}
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND icon_files ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The manual page and the change log, compressed as Debian wants them (-n: no name or time inside).
find_program(KESTRANE_GZIP NAMES gzip REQUIRED)
set(compressed)
foreach(pair "kestrane.1|kestrane.1.gz" "kestrane-sensors.1|kestrane-sensors.1.gz" "changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 output)
  add_custom_command(OUTPUT ${staged}/${output}
    COMMAND ${KESTRANE_GZIP} -9nc ${packaging}/${source} > ${staged}/${output}
    DEPENDS ${packaging}/${source}
    VERBATIM)
  list(APPEND compressed ${staged}/${output})
endforeach()
add_custom_target(kestrane_packaging ALL DEPENDS ${icon_files} ${compressed})

# One page covers both commands.
file(CREATE_LINK kestrane.1.gz ${staged}/kestrane-demo.1.gz SYMBOLIC)
install(FILES ${staged}/kestrane.1.gz ${staged}/kestrane-demo.1.gz ${staged}/kestrane-sensors.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging}/copyright ${staged}/changelog.gz DESTINATION ${KESTRANE_DOC_DIR})

# The change log's newest entry and the AppStream data's newest release name the version being built.
file(STRINGS ${packaging}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^kestrane \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${changelog_head}\"; its newest entry must be for "
                      "version ${PROJECT_VERSION}, the project's version")
endif()
file(STRINGS ${packaging}/example.kestrane.kestrane.metainfo.xml newest_release REGEX "<release " LIMIT_COUNT 1)
if(NOT newest_release MATCHES "version=\"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "the AppStream data's newest release is \"${newest_release}\"; it must be version "
                      "${PROJECT_VERSION}, the project's version")
endif()

# `make uninstall`: removes what the last installation from this build folder put in place.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/Uninstall.cmake
  VERBATIM)

# The Debian package: `cpack` in the build folder, or the `package` target.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Kestrane maintainers <maintainers@users.noreply.c-seed-0cd5c348.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text editor whose window moves with the acceleration sensor")
set(CPACK_PACKAGE_DESCRIPTION
"Kestrane is a small text editor with one window: a word-wrapping text area
and a File menu (Open, Save, Quit). Every 50 ms it reads the computer's
acceleration sensor and keeps its window displaced by how far the computer
has tilted since the program started.
.
Documents are plain text in the locale's character set (Shift-JIS under
ja_JP.SJIS, UTF-8 elsewhere), saved back byte for byte.
.
The kestrane-demo command starts it with a simulated sensor and a sensor pad
to tilt it by hand, for computers without an accelerometer; kestrane-sensors
lists the accelerometers it would read and shows their readings.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack also gives the package postinst and postrm scripts that run ldconfig, as it does for any shared
# object under usr/lib; lintian warns of them (maintscript-calls-ldconfig). They are harmless, and the
# sensor libraries, opened by path, need no cache.
# The window asks for a Japanese font, which this one stands in for.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-ipafont-gothic)
include(CPack)

# Removes every file the last `cmake --install` from this build folder listed in MANIFEST, then the
# folders of Kestrane's own that are left empty. Folders shared with other programs stay.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} does not exist (install from this build folder first)")
endif()

file(STRINGS "${MANIFEST}" installed)
set(folders)
foreach(file IN LISTS installed)
  # A symbolic link counts by itself, whether or not its target is still there.
  if(EXISTS "$ENV{DESTDIR}${file}" OR IS_SYMLINK "$ENV{DESTDIR}${file}")
    message(STATUS "Removing $ENV{DESTDIR}${file}")
    file(REMOVE "$ENV{DESTDIR}${file}")
  endif()
  cmake_path(GET file PARENT_PATH folder)
  if(folder MATCHES "/kestrane(/demo)?$")
    list(APPEND folders "${folder}")
  endif()
endforeach()

# Deepest first, so lib/kestrane/demo goes before lib/kestrane.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  file(GLOB left "$ENV{DESTDIR}${folder}/*" "$ENV{DESTDIR}${folder}/.*")
  if(IS_DIRECTORY "$ENV{DESTDIR}${folder}" AND NOT left)
    message(STATUS "Removing $ENV{DESTDIR}${folder}")
    file(REMOVE_RECURSE "$ENV{DESTDIR}${folder}")
  endif()
endforeach()

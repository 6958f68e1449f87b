# What each shipped Windows program and library says it is: a version resource (product "Kestrane",
# the project's version, a description of the file) and, for a program, the application manifest
# (resources/kestrane.manifest). One call a shipped target:
#   kestrane_windows_resources(TARGET "Description")
function(kestrane_windows_resources target description)
  get_target_property(type ${target} TYPE)
  get_target_property(stem ${target} OUTPUT_NAME)
  if(NOT stem)
    set(stem ${target})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(KESTRANE_FILE_TYPE VFT_APP)
    set(KESTRANE_FILE_NAME ${stem}.exe)
    # RT_MANIFEST (24), id 1: the manifest Windows reads when it starts a program.
    set(KESTRANE_MANIFEST_LINE "1 24 \"${PROJECT_SOURCE_DIR}/resources/kestrane.manifest\"")
  else()
    set(KESTRANE_FILE_TYPE VFT_DLL)
    set(KESTRANE_FILE_NAME ${stem}.dll)
    set(KESTRANE_MANIFEST_LINE "")
  endif()
  set(KESTRANE_FILE_STEM ${stem})
  set(KESTRANE_FILE_DESCRIPTION "${description}")
  set(KESTRANE_VERSION_COMMAS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(script ${CMAKE_BINARY_DIR}/resources/${target}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/resources/version.rc.in ${script} @ONLY)
  target_sources(${target} PRIVATE ${script})
  # The script names the manifest: a change to it relinks.
  set_property(SOURCE ${script} APPEND PROPERTY OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/resources/kestrane.manifest)
endfunction()

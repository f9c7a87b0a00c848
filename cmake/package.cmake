# The release for Windows users: `cmake --build build/win32 --target package`
# makes Dravo-VERSION-win32.zip, one folder Dravo-VERSION/ holding the
# program, the plug-ins shipped beside it and the texts for the user. The
# binaries are the ones the tests run, stripped on the way into the archive
# (the tree builds with -O2 and NDEBUG; -g adds only the debug sections that
# the strip takes away again). Nothing else is installed: the stand-ins and
# the tests never reach the archive.

set(release_folder Dravo-${PROJECT_VERSION})
set(release_texts ${CMAKE_BINARY_DIR}/release-texts)

# A text for Notepad: CRLF line ends; with_bom: UTF-8 with a byte order mark,
# which every Notepad reads as UTF-8 (without it an older one takes the
# system's code page). @PROJECT_VERSION@ in the source becomes the version.
function(dravo_release_text source name with_bom)
  file(READ ${source} text)
  string(CONFIGURE "${text}" text @ONLY)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  if(with_bom)
    string(ASCII 239 187 191 bom)
    set(text "${bom}${text}")
  endif()
  file(WRITE ${release_texts}/${name} "${text}")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

dravo_release_text(${CMAKE_SOURCE_DIR}/doc/release/README.txt README.txt ON)
dravo_release_text(${CMAKE_SOURCE_DIR}/LICENSE LICENSE.txt OFF)
dravo_release_text(${CMAKE_SOURCE_DIR}/doc/release/NOTICES.txt NOTICES.txt OFF)

# ifPNG.SPi is loaded by name, so its import library stays out of the archive.
install(TARGETS Dravo ifpng
  RUNTIME DESTINATION ${release_folder}
  ARCHIVE DESTINATION unused EXCLUDE_FROM_ALL)
install(FILES ${release_texts}/README.txt ${release_texts}/LICENSE.txt
  ${release_texts}/NOTICES.txt DESTINATION ${release_folder})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Dravo)
set(CPACK_PACKAGE_VENDOR "The Dravo developers")
set(CPACK_PACKAGE_FILE_NAME Dravo-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)  # the folder comes from the destinations
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

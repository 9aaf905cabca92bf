# What `cmake --install` and the Debian package install: the program, the
# batch script, their man pages, and the licence and changelog in the form
# Debian expects them (machine-readable copyright, pages and changelog
# compressed with gzip -9n, so that the same sources give the same bytes);
# all of it is the component `program`. The Python module, its own
# component `python`, is installed by python/CMakeLists.txt with a copy of
# the copyright file and changelog.

set(SHADEFIX_PACKAGE_MAINTAINER "shadefix developers <shadefix@example.org>" CACHE STRING
  "Maintainer named in the Debian package, its changelog and its copyright file")

install(TARGETS shadefix RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT program)
install(PROGRAMS scripts/shadefix-batch DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT program)

# Each page's footer names the version it documents; the generated page in
# the build tree is the one to read (man -l build/release/shadefix.1).
set(shadefix_generated_docs)
foreach(page shadefix.1 shadefix-batch.1)
  configure_file("docs/${page}.in" "${page}" @ONLY)
  list(APPEND shadefix_generated_docs "${page}")
endforeach()
configure_file(cmake/debian/changelog.in changelog @ONLY)
configure_file(cmake/debian/copyright.in copyright @ONLY)

# gzip -9n: best compression, no name or time stamp in the header.
find_program(SHADEFIX_GZIP gzip REQUIRED)
foreach(file shadefix.1 shadefix-batch.1 changelog)
  add_custom_command(
    OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${file}.gz"
    COMMAND "${SHADEFIX_GZIP}" -9nkf "${file}"
    DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/${file}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    VERBATIM)
endforeach()
add_custom_target(shadefix_compressed_docs ALL DEPENDS
  "${CMAKE_CURRENT_BINARY_DIR}/shadefix.1.gz"
  "${CMAKE_CURRENT_BINARY_DIR}/shadefix-batch.1.gz"
  "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")

install(FILES
  "${CMAKE_CURRENT_BINARY_DIR}/shadefix.1.gz"
  "${CMAKE_CURRENT_BINARY_DIR}/shadefix-batch.1.gz"
  DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT program)
install(FILES
  "${CMAKE_CURRENT_BINARY_DIR}/copyright"
  "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT program)

# quillon_install_program(TARGET "one-line description" [OWN_VERSION])
# Installs a command-line program and its manual page, made from its --help with help2man.
# The page carries the suite's version, or with OWN_VERSION what the program's --version says.
include(GNUInstallDirs)
find_program(HELP2MAN_PROGRAM help2man)
find_program(GZIP_PROGRAM gzip)

function(quillon_install_program target description)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT HELP2MAN_PROGRAM OR NOT GZIP_PROGRAM)
    message(STATUS "help2man or gzip missing: no manual page for ${target}")
    return()
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/${target}.1)
  set(version --version-string=${PROJECT_VERSION})
  if(ARGV2 STREQUAL "OWN_VERSION")
    set(version "")
  endif()
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
            ${HELP2MAN_PROGRAM} --no-info --no-discard-stderr --section=1
            ${version} --name=${description} --output=${page}
            $<TARGET_FILE:${target}>
    COMMAND ${GZIP_PROGRAM} -9nf ${page}
    DEPENDS ${target}
    COMMENT "Writing the manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}_manpage ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# The suite's own data files (preset file, autostart template).
set(QUILLON_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/quillon)

# quillon_install_configured(TEMPLATE DESTINATION)
# Installs TEMPLATE (a name ending in .in) configured twice: now with @ONLY variables, and at
# install time with @QUILLON_PREFIX@ set to that install's own prefix (cmake --install
# --prefix, or the package's /usr), so paths in the file match where it is installed.
function(quillon_install_configured template destination)
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  set(QUILLON_PREFIX "@QUILLON_PREFIX@")
  set(staged ${CMAKE_CURRENT_BINARY_DIR}/configured/${name}.in)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/configured/${name})
  configure_file(${template} ${staged} @ONLY)
  install(CODE "
    set(QUILLON_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${staged}\" \"${output}\" @ONLY)")
  install(FILES ${output} DESTINATION ${destination})
endfunction()

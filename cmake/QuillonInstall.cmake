# quillon_install_program(TARGET)
# Installs a command-line program and its manual page, written in scdoc beside its sources as
# TARGET.1.scd (@PROJECT_VERSION@ in it becomes the suite's version).
#
# The program finds the suite's library through a run path relative to itself
# ($ORIGIN/../lib/...), so a tree installed with cmake --install --prefix DIR runs from there.
# An install whose library folder the loader searches anyway (the package's /usr) drops it.
include(GNUInstallDirs)
find_program(SCDOC_PROGRAM scdoc)
find_program(GZIP_PROGRAM gzip)

file(RELATIVE_PATH QUILLON_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR})
# The folders the loader searches without being told (with their multiarch subfolders).
set(QUILLON_SYSTEM_LIBDIRS ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES})
if(CMAKE_LIBRARY_ARCHITECTURE)
  list(APPEND QUILLON_SYSTEM_LIBDIRS /lib/${CMAKE_LIBRARY_ARCHITECTURE}
       /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()

# Drops the run path of TARGET, installed in the folder DESTINATION, where the install's library
# folder is one the loader searches anyway.
function(quillon_drop_system_run_path target destination)
  install(CODE "
    set(system_libdirs \"${QUILLON_SYSTEM_LIBDIRS}\")
    set(libdir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
    cmake_path(NORMAL_PATH libdir)
    list(FIND system_libdirs \"\${libdir}\" found)
    if(NOT found EQUAL -1)
      file(RPATH_REMOVE FILE
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\")
    endif()")
endfunction()

function(quillon_install_program target)
  set_target_properties(${target} PROPERTIES
    INSTALL_RPATH "$ORIGIN/${QUILLON_LIBDIR_FROM_BINDIR}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  quillon_drop_system_run_path(${target} ${CMAKE_INSTALL_BINDIR})

  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${target}.1.scd)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${target} has no manual page: ${source}")
  endif()
  if(NOT SCDOC_PROGRAM OR NOT GZIP_PROGRAM)
    message(STATUS "scdoc or gzip missing: no manual page for ${target}")
    return()
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/${target}.1)
  configure_file(${source} ${page}.scd @ONLY)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/man_page.sh ${SCDOC_PROGRAM} ${page}.scd ${page}
    COMMAND ${GZIP_PROGRAM} -9nf ${page}
    DEPENDS ${page}.scd ${PROJECT_SOURCE_DIR}/cmake/man_page.sh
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

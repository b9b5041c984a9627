# quillon_folder(FOLDER)
# Called first in each folder's CMakeLists.txt with that folder's path from the source root
# (driver/core, platform/win32, ...). Its targets see FOLDER as their own include folder, and
# every library made there passes it on to the targets that link it.
#
# A folder is seen through a view of its own, ${PROJECT_BINARY_DIR}/include-views/<name>, which
# holds nothing but FOLDER (a link to the source folder) at its usual path. Includes keep their
# full path ("driver/core/event_queue.h"), but a target finds only its own folder and the
# folders of the libraries it links: an include of anything else fails to build.
function(quillon_folder folder)
  string(REPLACE "/" "_" name ${folder})
  set(view ${PROJECT_BINARY_DIR}/include-views/${name})
  get_filename_component(parent ${view}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${view}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endif()
  include_directories(${view})
  # A deferred call reads its arguments when it runs: pass the path itself.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _quillon_publish_folder [[${view}]])")
endfunction()

# Runs once the folder's CMakeLists.txt is done: each library made there passes the view on.
function(_quillon_publish_folder view)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "_LIBRARY$")
      target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${view}>)
    endif()
  endforeach()
endfunction()

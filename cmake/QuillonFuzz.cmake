# quillon_add_fuzzer(NAME SOURCES a_fuzzer.cpp ... LIBS lib ... [CORPUS dir])
# Builds one libFuzzer target (clang, QUILLON_FUZZ only) and lists it with its seed corpus,
# by default <name without _fuzzer>_corpus beside the source, in fuzzers.list of the build
# folder, where scripts/fuzz.sh finds it. The `fuzzers` target builds them all.
if(QUILLON_FUZZ AND NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()

function(quillon_add_fuzzer name)
  if(NOT QUILLON_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_CORPUS)
    string(REGEX REPLACE "_fuzzer$" "" stem ${name})
    set(ARG_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/${stem}_corpus)
  endif()
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quillon_test_support)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set_property(GLOBAL APPEND PROPERTY QUILLON_FUZZERS "${name}\t$<TARGET_FILE:${name}>\t${ARG_CORPUS}")
endfunction()

# Called once at the end of the top-level file.
function(quillon_write_fuzzer_list)
  if(NOT QUILLON_FUZZ)
    return()
  endif()
  get_property(lines GLOBAL PROPERTY QUILLON_FUZZERS)
  list(JOIN lines "\n" text)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzzers.list CONTENT "${text}\n")
endfunction()

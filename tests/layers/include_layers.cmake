# Keeps the includes of the library pointing downward: qor/ (the core) reaches
# nothing of src/ or pemru2/, and src/ (the engine) nothing of pemru2/ (the
# recognizer's interface) except in the C interface (src/quel_vision_barcode_*),
# which sits on top of the recognizer. The reader steps of the detection pass
# (src/*Step.h, src/*Step.cpp) reach neither the pass nor the detector that
# runs them (src/BarcodeDetectionPass.h, src/BarcodeDetector.h).
#
# Every #include is resolved the way the compiler does it: a quoted name first
# beside the including file, then along the include directories in order; an
# angle name along the include directories only (names found nowhere there are
# system headers).
#   cmake -DSOURCE_DIR=<tree> "-DINCLUDE_DIRS=<dir>|<dir>|..." -P include_layers.cmake
# Lists every upward include and fails when there is one.
cmake_minimum_required(VERSION 3.25)
foreach(v SOURCE_DIR INCLUDE_DIRS)
  if(NOT ${v})
    message(FATAL_ERROR "${v} is not set")
  endif()
endforeach()
cmake_path(SET root NORMALIZE "${SOURCE_DIR}/")
string(REPLACE "|" ";" include_dirs "${INCLUDE_DIRS}")

# The folder of the tree that a path lies in ("" outside the tree).
function(layer_of path out)
  set(layer "")
  string(LENGTH "${root}" n)
  string(SUBSTRING "${path}" 0 ${n} head)
  if(head STREQUAL root)
    string(SUBSTRING "${path}" ${n} -1 relative)
    string(REGEX MATCH "^[^/]+" layer "${relative}")
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

# The file an include names ("" for a system header).
function(resolve including quote name out)
  set(candidates "")
  if(quote STREQUAL "\"")
    cmake_path(GET including PARENT_PATH here)
    list(APPEND candidates "${here}")
  endif()
  list(APPEND candidates ${include_dirs})
  foreach(dir ${candidates})
    cmake_path(SET path NORMALIZE "${dir}/${name}")
    if(EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
      set(${out} "${path}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(violations "")
set(checked 0)
foreach(layer qor src)
  if(layer STREQUAL "qor")
    set(forbidden src pemru2)
  else()
    set(forbidden pemru2)
  endif()
  file(GLOB_RECURSE files "${root}${layer}/*.h" "${root}${layer}/*.hpp" "${root}${layer}/*.c" "${root}${layer}/*.cpp")
  list(SORT files)
  foreach(file ${files})
    cmake_path(RELATIVE_PATH file BASE_DIRECTORY "${root}" OUTPUT_VARIABLE shown)
    if(layer STREQUAL "src" AND shown MATCHES "^src/quel_vision_barcode_[^/]*$")
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line ${lines})
      if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
        continue()
      endif()
      set(name "${CMAKE_MATCH_2}")
      resolve("${file}" "${CMAKE_MATCH_1}" "${name}" target)
      if(NOT target)
        continue()
      endif()
      layer_of("${target}" reached)
      cmake_path(RELATIVE_PATH target BASE_DIRECTORY "${root}" OUTPUT_VARIABLE reached_file)
      if(reached IN_LIST forbidden)
        list(APPEND violations "${shown} includes ${reached_file} (as \"${name}\")")
      elseif(shown MATCHES "^src/[A-Za-z]*Step\\.(h|cpp)$" AND
             reached_file MATCHES "^src/(BarcodeDetectionPass|BarcodeDetector)\\.h$")
        list(APPEND violations "${shown} includes ${reached_file} (a reader step reaches the pass)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(LENGTH violations count)
  list(JOIN violations "\n  " listed)
  message(FATAL_ERROR "${count} upward includes:\n  ${listed}")
endif()
message(STATUS "${checked} files of qor/ and src/ include only downward")

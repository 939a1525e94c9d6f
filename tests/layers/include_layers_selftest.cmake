# The include check on a small tree with known upward includes: it must fail
# and list exactly those, resolving names as the compiler does.
#   cmake -DCHECK=<include_layers.cmake> -DWORK_DIR=<scratch folder> -P include_layers_selftest.cmake
cmake_minimum_required(VERSION 3.25)
foreach(v CHECK WORK_DIR)
  if(NOT ${v})
    message(FATAL_ERROR "${v} is not set")
  endif()
endforeach()
set(tree ${WORK_DIR}/tree)
file(REMOVE_RECURSE ${tree})

function(put path)
  list(JOIN ARGN "\n" text)
  file(WRITE ${tree}/${path} "${text}\n")
endfunction()

put(src/Image.h "#pragma once")
put(src/Logger.h "#pragma once")
put(src/Engine.h "#include \"Localizer.h\"" "#include \"qor/Logger.h\"")
put(src/quel_vision_barcode_api.cpp "#include \"Localizer.h\"")
put(pemru2/src/Localizer.h "#include \"Image.h\"")
put(qor/Logger.h "#include <vector>")
# A quoted name is found beside the file first: qor/Logger.h, not src/Logger.h.
put(qor/Near.h "#include \"Logger.h\"" "#include <cstdint>")
put(qor/ByPath.cpp "  #  include \"Image.h\"  // through the include path")
put(qor/Angle.h "#include <Image.h>")
put(qor/deep/Up.h "#include \"../../src/Image.h\"")
put(qor/Commented.h "// #include \"Image.h\"")
# A reader step may reach the shared step types, not the pass that runs it.
put(src/ReaderStep.h "#pragma once")
put(src/BarcodeDetector.h "#include \"ReaderStep.h\"")
put(src/QrStep.cpp "#include \"ReaderStep.h\"" "#include \"BarcodeDetector.h\"")

execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} "-DINCLUDE_DIRS=${tree}|${tree}/src|${tree}/pemru2/src"
          -P ${CHECK}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with upward includes:\n${out}${err}")
endif()
string(REGEX MATCHALL "[A-Za-z0-9/_]+\\.[a-z]+ includes [a-zA-Z0-9/_.]+" found "${err}")
set(expected
  "qor/Angle.h includes src/Image.h"
  "qor/ByPath.cpp includes src/Image.h"
  "qor/deep/Up.h includes src/Image.h"
  "src/Engine.h includes pemru2/src/Localizer.h"
  "src/QrStep.cpp includes src/BarcodeDetector.h")
if(NOT found STREQUAL expected)
  list(JOIN found "\n  " f)
  list(JOIN expected "\n  " e)
  message(FATAL_ERROR "the check listed\n  ${f}\nexpected\n  ${e}\n(output: ${err})")
endif()
if(NOT err MATCHES "5 upward includes")
  message(FATAL_ERROR "unexpected count: ${err}")
endif()

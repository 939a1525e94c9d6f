# Installs the built library into a fresh prefix, checks what was installed,
# then builds the downstream program against it twice (CMake package and
# pkg-config) and runs both builds.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DC_COMPILER=... [-DC_FLAGS=...] -P install_test.cmake
# C_FLAGS: the sanitizer flags of a sanitizer build (its library needs their run time).
foreach(v BUILD_DIR SOURCE_DIR WORK_DIR C_COMPILER)
  if(NOT ${v})
    message(FATAL_ERROR "${v} is not set")
  endif()
endforeach()
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The public header only, the library under its versioned name, both packages.
file(GLOB_RECURSE headers RELATIVE ${prefix} ${prefix}/*.h)
if(NOT headers STREQUAL "include/quel_barcode.h")
  message(FATAL_ERROR "installed headers: ${headers} (expected include/quel_barcode.h only)")
endif()
file(GLOB_RECURSE libraries RELATIVE ${prefix} ${prefix}/*libquel_barcode.so*)
list(FILTER libraries INCLUDE REGEX "libquel_barcode\\.so\\.1$")
if(NOT libraries)
  message(FATAL_ERROR "no libquel_barcode.so.1 under ${prefix}")
endif()
list(GET libraries 0 soname_file)
get_filename_component(libdir ${prefix}/${soname_file} DIRECTORY)
run(objdump -p ${libdir}/libquel_barcode.so)
if(NOT run_output MATCHES "SONAME +libquel_barcode\\.so\\.1\n")
  message(FATAL_ERROR "SONAME is not libquel_barcode.so.1:\n${run_output}")
endif()
foreach(f ${libdir}/cmake/quel_barcode/quel_barcodeConfig.cmake ${libdir}/pkgconfig/quel_barcode.pc)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# 1. find_package(quel_barcode).
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake-user -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${C_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-user)
run(${WORK_DIR}/cmake-user/downstream)
message(STATUS "CMake package: ${run_output}")

# 2. pkg-config, with the tree moved elsewhere (the .pc file is relocatable).
set(moved ${WORK_DIR}/moved)
file(RENAME ${prefix} ${moved})
get_filename_component(pcdir ${moved}/${soname_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir}/pkgconfig)
run(pkg-config --cflags --libs quel_barcode)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags} ${C_FLAGS}")
run(${C_COMPILER} ${SOURCE_DIR}/downstream.c ${flags} -Wl,-rpath,${pcdir} -o ${WORK_DIR}/pkg-user)
run(${WORK_DIR}/pkg-user)
message(STATUS "pkg-config: ${run_output}")

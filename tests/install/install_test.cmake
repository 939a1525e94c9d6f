# Installs the built library into a fresh prefix, checks what was installed,
# then builds the downstream program against it twice (CMake package and
# pkg-config) and runs both builds. A build with the JNI functions installs the
# jar too, and the README's Java example runs over the installed tree; a build
# without them installs no jar and exports no JNI function.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DC_COMPILER=... -DJNI=ON|OFF [-DC_FLAGS=...]
#         [-DJAVA=... -DJAVAC=... -DREADME=... -DJAVA_EXAMPLE=... -DJAVA_ENV=...] -P install_test.cmake
# JAVA and the rest: run the README's Java example over the installed tree (JNI=ON).
# C_FLAGS: the sanitizer flags of a sanitizer build (its library needs their run time).
foreach(v BUILD_DIR SOURCE_DIR WORK_DIR C_COMPILER)
  if(NOT ${v})
    message(FATAL_ERROR "${v} is not set")
  endif()
endforeach()
if(NOT DEFINED JNI)
  message(FATAL_ERROR "JNI is not set")
endif()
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

# The JNI functions and the jar: both or neither.
run(nm -D --defined-only ${libdir}/libquel_barcode.so)
set(jar ${prefix}/share/java/quel_vision.jar)
file(GLOB_RECURSE jars RELATIVE ${prefix} ${prefix}/*.jar)
if(JNI)
  foreach(symbol JNI_OnLoad Java_com_zorvane_android_quel_vision_BarcodeRecognizer_processFrame)
    if(NOT run_output MATCHES " T ${symbol}\n")
      message(FATAL_ERROR "the library does not export ${symbol}")
    endif()
  endforeach()
  if(NOT jars STREQUAL "share/java/quel_vision.jar")
    message(FATAL_ERROR "installed jars: ${jars} (expected share/java/quel_vision.jar)")
  endif()
  if(JAVA)
    # System.loadLibrary("quel_barcode") finds the installed library through java.library.path.
    run(${CMAKE_COMMAND} -DREADME=${README} -DJAR=${jar} -DLIBRARY_DIR=${libdir} -DWORK_DIR=${WORK_DIR}/java-user
        -DJAVA=${JAVA} -DJAVAC=${JAVAC} "-DJAVA_ENV=${JAVA_ENV}" -P ${JAVA_EXAMPLE})
    message(STATUS "Java: ${run_output}")
  endif()
else()
  if(run_output MATCHES " T (JNI_|Java_)")
    message(FATAL_ERROR "a build without JNI exports JNI functions:\n${run_output}")
  endif()
  if(jars)
    message(FATAL_ERROR "a build without JNI installs jars: ${jars}")
  endif()
endif()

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

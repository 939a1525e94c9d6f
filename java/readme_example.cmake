# Compiles and runs the Java example of README.md (its first ```java block)
# against a jar and the folder that holds libquel_barcode.so, and checks what
# it prints against the line the README gives after the block.
#   cmake -DREADME=... -DJAR=... -DLIBRARY_DIR=... -DWORK_DIR=... -DJAVA=... -DJAVAC=...
#         [-DJAVA_ENV=VAR=value|...] -P readme_example.cmake
# JAVA_ENV: variables for the JVM only, "|" between them (the sanitizer
# runtime of a sanitizer build).
foreach(v README JAR LIBRARY_DIR WORK_DIR JAVA JAVAC)
  if(NOT ${v})
    message(FATAL_ERROR "${v} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" JAVA_ENV "${JAVA_ENV}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

file(READ ${README} readme)
string(FIND "${readme}" "```java\n" start)
if(start LESS 0)
  message(FATAL_ERROR "${README} has no ```java block")
endif()
math(EXPR start "${start} + 8")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "\n```\n" end)
if(end LESS 0)
  message(FATAL_ERROR "the ```java block of ${README} does not end")
endif()
math(EXPR end "${end} + 1")
string(SUBSTRING "${rest}" 0 ${end} source)
string(SUBSTRING "${rest}" ${end} -1 rest)
if(NOT rest MATCHES "^```\n[^`]*prints `([^`]+)`")
  message(FATAL_ERROR "the ```java block of ${README} is not followed by \"prints `...`\"")
endif()
set(expected "${CMAKE_MATCH_1}")
if(NOT source MATCHES "public class ([A-Za-z0-9_]+)")
  message(FATAL_ERROR "the README's Java example declares no public class")
endif()
set(class ${CMAKE_MATCH_1})
file(WRITE ${WORK_DIR}/${class}.java "${source}")

execute_process(COMMAND ${JAVAC} -Xlint:all -Werror -cp ${JAR} -d ${WORK_DIR}/classes ${WORK_DIR}/${class}.java
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the README's Java example does not compile (${rc}):\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env QUEL_LOG_QUIET=1 ${JAVA_ENV}
                        ${JAVA} -Xcheck:jni -Djava.library.path=${LIBRARY_DIR} -cp ${JAR}:${WORK_DIR}/classes ${class}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR err MATCHES "WARNING in native method|FATAL ERROR in native method")
  message(FATAL_ERROR "the README's Java example failed (${rc}):\n${out}${err}")
endif()
if(NOT out STREQUAL "${expected}\n")
  message(FATAL_ERROR "the README's Java example printed\n${out}instead of\n${expected}\n")
endif()
message(STATUS "${class}: ${expected}")

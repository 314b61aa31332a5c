# Installs the launcher (pellor, its package and its entry) from the build tree BUILD to
# the scratch prefix PREFIX, as `cmake --install BUILD --prefix PREFIX`
# does, and holds the entry to it: Exec runs PREFIX's pellor, Icon is an
# installed file. Run as a script.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}" --component launcher
                RESULT_VARIABLE installed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${said}")
endif()

set(entry "${PREFIX}/share/applications/pellor.desktop")
if(NOT EXISTS "${entry}")
  message(FATAL_ERROR "no launcher entry at ${entry}")
endif()
file(STRINGS "${entry}" lines ENCODING UTF-8)
set(exec "")
set(icon "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Exec=(.*)$")
    set(exec "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Icon=(.*)$")
    set(icon "${CMAKE_MATCH_1}")
  endif()
endforeach()

# The entry's escapes undone as a desktop undoes them: the value's \\, then
# the quoting of the one argument, then %%.
string(REPLACE "\\\\" "\\" program "${exec}")
if(program MATCHES "^\"(.*)\"$")
  string(REGEX REPLACE "\\\\([\"`$\\])" "\\1" program "${CMAKE_MATCH_1}")
elseif(program MATCHES "[ \"`$\\]")
  message(FATAL_ERROR "Exec=${exec}: a path with reserved characters, not quoted")
endif()
string(REPLACE "%%" "%" program "${program}")
string(REPLACE "\\\\" "\\" icon "${icon}")

if(NOT program STREQUAL "${PREFIX}/bin/pellor")
  message(FATAL_ERROR "Exec=${exec} names ${program}, not ${PREFIX}/bin/pellor")
endif()
execute_process(COMMAND "${program}" --version RESULT_VARIABLE ran OUTPUT_VARIABLE version ERROR_VARIABLE said)
if(NOT ran EQUAL 0 OR NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "Exec=${exec} does not run pellor: ${ran} ${version}${said}")
endif()
string(FIND "${icon}" "${PREFIX}/" under)
if(NOT IS_ABSOLUTE "${icon}" OR NOT EXISTS "${icon}" OR NOT under EQUAL 0)
  message(FATAL_ERROR "Icon=${icon} is no file installed under ${PREFIX}")
endif()
message("Exec=${exec} runs ${program}; Icon=${icon} is installed")
file(REMOVE_RECURSE "${PREFIX}")

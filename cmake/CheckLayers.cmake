# Checks that no include line runs from a module to a module above it in the
# layer order of Layers.cmake. Run as a script:
#   cmake -DSOURCE_DIR=<tree> [-DLAYERS=<a,b,...>] -P cmake/CheckLayers.cmake
# LAYERS, lowest first, stands in for the order of Layers.cmake (the check's own test uses a
# small tree of its own). Every source and header below a module's folder
# belongs to that module, the innermost one where modules nest
# (measurement/interpreter/binding inside measurement/interpreter).
#
# An include is traced to the module whose folder holds the header: a path
# with a slash is looked up below every include/ folder; a bare name is the
# includer's neighbour, else the one module whose tests/ or testing/ folder
# holds a file of that name (test fixtures are shared that way). Includes that
# lead to no file of the tree (the system's, generated headers) are not ours
# to check. Exits non-zero after listing every include that runs upward.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLayers.cmake: give -DSOURCE_DIR=<tree>")
endif()
if(DEFINED LAYERS)
  string(REPLACE "," ";" LAYERS "${LAYERS}")
else()
  include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)
  set(LAYERS ${PELLOR_MODULES})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/PellorModule.cmake)

# The order itself keeps the parts apart: the platform's modules first, then
# the measurement component's, then the application's (all others), so that
# neither of the first two may use what stands above it.
set(part 0)
foreach(module IN LISTS LAYERS)
  if(module MATCHES "^platform(/|$)")
    set(own 0)
  elseif(module MATCHES "^measurement(/|$)")
    set(own 1)
  else()
    set(own 2)
  endif()
  if(own LESS part)
    message(FATAL_ERROR "${module} stands above ${above}: the application's modules follow the measurement "
                        "component's, which follow the platform's")
  endif()
  set(part ${own})
  set(above ${module})
endforeach()

# Every file of every module, with its owner; headers by their include path.
set(files "")
foreach(module IN LISTS LAYERS)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${module}/*.h
       ${SOURCE_DIR}/${module}/*.hpp ${SOURCE_DIR}/${module}/*.c ${SOURCE_DIR}/${module}/*.cpp)
  list(APPEND files ${found})
endforeach()
list(REMOVE_DUPLICATES files)
foreach(path IN LISTS files)
  pellor_layer_of("${path}" "${LAYERS}" level owner)
  set("owner_${path}" ${owner})
  if(path MATCHES "/include/(.+)$")
    set("header_${CMAKE_MATCH_1}" ${owner})
  endif()
  if(path MATCHES "/(tests|testing)/")
    get_filename_component(name "${path}" NAME)
    list(APPEND "shared_${name}" ${owner})
    list(REMOVE_DUPLICATES "shared_${name}")
  endif()
endforeach()

set(problems 0)
foreach(path IN LISTS files)
  set(module "${owner_${path}}")
  list(FIND LAYERS "${module}" level)
  get_filename_component(folder "${path}" DIRECTORY)
  file(STRINGS ${SOURCE_DIR}/${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*$" "\\1" included "${line}")
    set(target "")
    if(included MATCHES "/")
      if(DEFINED "header_${included}")
        set(target "${header_${included}}")
      endif()
    elseif(EXISTS ${SOURCE_DIR}/${folder}/${included})
      set(target ${module})
    else()
      list(LENGTH "shared_${included}" owners)
      if(owners EQUAL 1)
        set(target "${shared_${included}}")
      endif()
    endif()
    if(target STREQUAL "" OR target STREQUAL module)
      continue()
    endif()
    list(FIND LAYERS "${target}" target_level)
    if(target_level GREATER level)
      message("${path}: includes ${included} of ${target}, a layer above ${module}")
      math(EXPR problems "${problems} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH files count)
if(problems GREATER 0)
  message(FATAL_ERROR "${problems} includes run against the layer order of cmake/Layers.cmake")
endif()
message("${count} files of ${SOURCE_DIR}: every include keeps to the layer order")

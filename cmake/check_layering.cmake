# Fails when a file of a library includes a header of a library that links it,
# directly or through others: every include must point down the link graph.
#   cmake -DROOT=<source dir> -DLAYOUT=<build dir>/library_layering.cmake -P check_layering.cmake
# LAYOUT (written by kl_layering_test) sets KL_LIBRARIES and, per library,
# KL_SOURCES_<library> (paths from ROOT, test/ folders left out) and
# KL_LINKS_<library> (the project libraries it links directly).
#
# A library's folders are those of its sources; the files checked are the
# sources and headers directly in them. A file belongs to the libraries that
# compile a source of its name (foo.hpp to the one compiling foo.cpp), else to
# every library with a source in its folder, so a folder two libraries share
# (kl-commands/cmds/tools) is judged file by file.
cmake_minimum_required(VERSION 3.25)
include(${LAYOUT})

foreach(library ${KL_LIBRARIES})
  foreach(source ${KL_SOURCES_${library}})
    cmake_path(GET source PARENT_PATH folder)
    cmake_path(REMOVE_EXTENSION source LAST_ONLY OUTPUT_VARIABLE stem)
    list(APPEND stem_owners_${stem} ${library})
    list(APPEND folder_owners_${folder} ${library})
    list(APPEND folders ${folder})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES folders)

# users_<library>: the libraries that link it, directly or through others.
foreach(user ${KL_LIBRARIES})
  set(reached)
  set(pending ${KL_LINKS_${user}})
  while(pending)
    list(POP_FRONT pending library)
    if(NOT library IN_LIST reached)
      list(APPEND reached ${library})
      list(APPEND pending ${KL_LINKS_${library}})
    endif()
  endwhile()
  foreach(library ${reached})
    list(APPEND users_${library} ${user})
  endforeach()
endforeach()

# The libraries a file (a path from ROOT) belongs to.
function(owners_of file out)
  cmake_path(REMOVE_EXTENSION file LAST_ONLY OUTPUT_VARIABLE stem)
  cmake_path(GET file PARENT_PATH folder)
  if(DEFINED stem_owners_${stem})
    set(owners ${stem_owners_${stem}})
  else()
    set(owners ${folder_owners_${folder}})
  endif()
  list(REMOVE_DUPLICATES owners)
  set(${out} ${owners} PARENT_SCOPE)
endfunction()

set(found 0)
foreach(folder ${folders})
  file(GLOB files RELATIVE ${ROOT} ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.hpp ${ROOT}/${folder}/*.h)
  list(SORT files)
  foreach(file ${files})
    owners_of(${file} owners)
    file(READ ${ROOT}/${file} text)
    # Each include is found after a line feed, so the first line gets one too;
    # the line number counts the line feeds passed.
    set(text "\n${text}")
    set(line 0)
    while(TRUE)
      string(FIND "${text}" "\n#include \"" at)
      if(at EQUAL -1)
        break()
      endif()
      string(SUBSTRING "${text}" 0 ${at} skipped)
      string(REGEX REPLACE "[^\n]" "" feeds "${skipped}")
      string(LENGTH "${feeds}" count)
      math(EXPR line "${line} + ${count} + 1")
      math(EXPR at "${at} + 1")
      string(SUBSTRING "${text}" ${at} -1 text)
      string(REGEX MATCH "^#include \"([^\"]+)\"" include "${text}")
      set(header ${CMAKE_MATCH_1})
      if(NOT include)
        continue()
      endif()
      owners_of(${header} header_owners)
      foreach(upper ${header_owners})
        if(upper IN_LIST owners)
          continue()
        endif()
        foreach(owner ${owners})
          if(upper IN_LIST users_${owner})
            message(NOTICE "${file}:${line}: ${owner} includes \"${header}\", a header of ${upper}, which links ${owner}")
            math(EXPR found "${found} + 1")
          endif()
        endforeach()
      endforeach()
    endwhile()
  endforeach()
endforeach()
if(found GREATER 0)
  message(FATAL_ERROR "${found} includes point up the link graph: a library may include only headers of the libraries it links")
endif()

# The edges between the folders of src/ and of tools/, as the build enforces them.
#
# Each folder is one library (or program) that exposes its own folder alone: a folder of the build
# holds a link to it, so a source includes "payload/work_dir.h" or "io/file_source.h" when its
# library links that folder's library, and an include of a folder that no link exposes does not
# compile. At the end of the configure step every source of every folder registered here is read
# (and read again whenever it changes: the build then runs the configure step first), and the
# configure step fails on:
#   - an include by a path ("../", "/"): a folder is included by its name;
#   - an include of a folder of the project that the library does not link itself, even where a
#     library it links shows that folder to it through a link of its own: a folder uses exactly
#     what its links say;
#   - links that form a cycle.
include_guard(GLOBAL)

# include_root(OUT FOLDER): sets OUT to a folder of the build that holds a link to the source
# folder FOLDER alone, named as FOLDER's last part: with OUT as an include folder, a source
# includes "NAME/..." of FOLDER and nothing else.
function(include_root out folder)
  get_filename_component(name ${folder} NAME)
  set(root ${PROJECT_BINARY_DIR}/exposed/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${folder} ${root}/${name} SYMBOLIC)
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# expose_folder(TARGET FOLDER): TARGET and whatever links it include "NAME/..." for the files of
# the source folder FOLDER (NAME is its last part), and nothing else through TARGET.
function(expose_folder target folder)
  include_root(root ${folder})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
  get_filename_component(name ${folder} NAME)
  set_property(TARGET ${target} PROPERTY EXPOSED_INCLUDES ${name}/)
endfunction()

# add_folder_target(TARGET KIND FOLDER SOURCES... PUBLIC links... PRIVATE links...): the library
# (KIND STATIC, OBJECT or INTERFACE) or program (KIND EXECUTABLE) TARGET of the sources of the
# source folder FOLDER, exposing FOLDER alone, linking PUBLIC the libraries whose types its
# headers use and PRIVATE the others, and checked at the end of the configure step.
function(add_folder_target target kind folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(kind STREQUAL "EXECUTABLE")
    add_executable(${target} ${ARG_SOURCES})
  else()
    add_library(${target} ${kind} ${ARG_SOURCES})
  endif()
  expose_folder(${target} ${folder})
  if(kind STREQUAL "INTERFACE")
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC})
  else()
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  endif()
  set_property(TARGET ${target} PROPERTY EDGE_FOLDER ${folder})
  set_property(TARGET ${target} PROPERTY EDGE_LINKS ${ARG_PUBLIC} ${ARG_PRIVATE})
  set_property(GLOBAL APPEND PROPERTY EDGE_TARGETS ${target})
endfunction()

# The links add_folder_target gave TARGET; none for a target it did not make.
function(edge_links out target)
  get_target_property(links ${target} EDGE_LINKS)
  if(NOT links)
    set(links "")
  endif()
  set(${out} ${links} PARENT_SCOPE)
endfunction()

# The includes a target exposes ("payload/" for a whole folder, or single files), none for a link
# that is no target of the project.
function(exposed_includes out target)
  set(includes "")
  if(TARGET ${target})
    get_target_property(includes ${target} EXPOSED_INCLUDES)
    if(NOT includes)
      set(includes "")
    endif()
  endif()
  set(${out} ${includes} PARENT_SCOPE)
endfunction()

# Fails the configure step when the sources of TARGET include by a path, or include a folder of
# the project that none of TARGET's own links exposes. `known` holds the folder names of the
# project ("payload", "io", ...).
function(check_folder_includes target known)
  get_target_property(folder ${target} EDGE_FOLDER)
  edge_links(links ${target})
  exposed_includes(allowed ${target})
  foreach(link ${links})
    exposed_includes(link_includes ${link})
    list(APPEND allowed ${link_includes})
  endforeach()
  file(GLOB_RECURSE sources LIST_DIRECTORIES false ${folder}/*.h ${folder}/*.cpp ${folder}/*.rc)
  # A source edited later is read again: the build runs the configure step first.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^#include \"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" included "${line}")
      if(included MATCHES "^(\\.\\./|/)")
        message(FATAL_ERROR
                "${source}: ${line}: include a folder by its name, not by a path")
      endif()
      if(NOT included MATCHES "^([^/]+)/")
        continue()
      endif()
      if(NOT CMAKE_MATCH_1 IN_LIST known)
        continue()
      endif()
      set(permitted FALSE)
      foreach(prefix ${allowed})
        string(FIND "${included}" "${prefix}" at)
        if(at EQUAL 0)
          set(permitted TRUE)
        endif()
      endforeach()
      if(NOT permitted)
        list(JOIN links ", " uses)
        if(NOT uses)
          set(uses "nothing")
        endif()
        message(FATAL_ERROR "${source}: ${line}: ${target} links nothing that exposes "
                            "\"${included}\" (it links: ${uses})")
      endif()
    endforeach()
  endforeach()
endfunction()

# Fails the configure step when TARGET reaches itself through the links of the registered targets.
function(check_no_cycle target)
  edge_links(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending link)
    if(link STREQUAL target)
      edge_links(links ${target})
      list(JOIN links ", " uses)
      message(FATAL_ERROR "${target} reaches itself through the links of what it links (it "
                          "links: ${uses}): the folders' links form a cycle")
    endif()
    if(link IN_LIST seen OR NOT TARGET ${link})
      continue()
    endif()
    list(APPEND seen ${link})
    edge_links(further ${link})
    list(APPEND pending ${further})
  endwhile()
endfunction()

# Checks every registered target once all are defined.
function(check_folder_edges)
  get_property(targets GLOBAL PROPERTY EDGE_TARGETS)
  set(known "")
  foreach(target ${targets})
    get_target_property(folder ${target} EDGE_FOLDER)
    get_filename_component(name ${folder} NAME)
    list(APPEND known ${name})
  endforeach()
  foreach(target ${targets})
    check_folder_includes(${target} "${known}")
    check_no_cycle(${target})
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL check_folder_edges)

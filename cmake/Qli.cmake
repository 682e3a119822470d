# Shared rules for the project's libraries and test programs.

set(QLI_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
                 -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)

# qli_area_library(<target> [SUBDIRS <dirs>...] [EXCLUDE <files>...] [LINKS <libs>...])
# One library from every source in the calling folder and in its SUBDIRS. A subfolder may not
# exist yet: its glob is empty until files arrive, and the build then picks them up by itself.
# EXCLUDE names files of the calling folder that belong elsewhere (a program's entry file).
function(qli_area_library target)
  cmake_parse_arguments(ARG "" "" "LINKS;SUBDIRS;EXCLUDE" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(sub IN LISTS ARG_SUBDIRS)
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
  endforeach()
  set(globs)
  foreach(dir IN LISTS dirs)
    list(APPEND globs ${dir}/*.cpp ${dir}/*.h)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${target} STATIC ${sources})
  # One include root: includes name the layer ("foundation/core/KZGlobal.h").
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${QLI_WARNINGS})
  target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS QT_NO_CAST_FROM_BYTEARRAY)
  target_link_libraries(${target} PUBLIC ${ARG_LINKS})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
endfunction()

# qli_test_program(<target> FOLDER <dir under tests/> LINKS <libs>...)
# One GoogleTest program from every test source in the folder and its subfolders; each test becomes
# a CTest case.
function(qli_test_program target)
  cmake_parse_arguments(ARG "" "FOLDER" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER}/*.cpp
                                      ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER}/*.h)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${QLI_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock Threads::Threads)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endfunction()

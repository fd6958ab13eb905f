# Build helpers shared by every folder.
#
#   morva_library(NAME SOURCES files... [DEPS libs...])
#     A static library of one subsystem. Files ending _win32.cpp are compiled
#     only into the win32 build, files ending _posix.cpp only into the native
#     build. Product code is built without exceptions.
#
#   morva_test(NAME SOURCES files... [DEPS libs...] [WIN32_ONLY] [NATIVE_ONLY]
#              [FIXTURES_REQUIRED f...] [LABELS l...] [TIMEOUT s] [RUN_SERIAL])
#     One GoogleTest binary and one CTest test. In the win32 build CTest runs
#     it under Wine through the cross-compiling emulator.

add_library(morva_flags INTERFACE)
target_compile_options(morva_flags INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_include_directories(morva_flags INTERFACE ${PROJECT_SOURCE_DIR})
if(WIN32)
  target_compile_definitions(morva_flags INTERFACE _WIN32_WINNT=0x0601 WINVER=0x0601
                             NOMINMAX WIN32_LEAN_AND_MEAN)
  # One self-contained executable: no libgcc/libstdc++/winpthread DLLs beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
elseif(MORVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(morva_filter_platform out)
  set(kept)
  foreach(f IN LISTS ARGN)
    if(f MATCHES "_win32\\.(cpp|c|rc)$")
      if(WIN32)
        list(APPEND kept ${f})
      endif()
    elseif(f MATCHES "_posix\\.(cpp|c)$")
      if(NOT WIN32)
        list(APPEND kept ${f})
      endif()
    else()
      list(APPEND kept ${f})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

function(morva_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  morva_filter_platform(srcs ${A_SOURCES})
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC morva_flags ${A_DEPS})
  target_compile_options(${name} PRIVATE -fno-exceptions)
endfunction()

function(morva_test name)
  cmake_parse_arguments(A "WIN32_ONLY;NATIVE_ONLY;RUN_SERIAL" "TIMEOUT"
                        "SOURCES;DEPS;FIXTURES_REQUIRED;LABELS" ${ARGN})
  if(A_WIN32_ONLY AND NOT WIN32)
    return()
  endif()
  if(A_NATIVE_ONLY AND WIN32)
    return()
  endif()
  morva_filter_platform(srcs ${A_SOURCES})
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE morva_flags ${A_DEPS} GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
                       ENVIRONMENT "MORVA_SOURCE_DIR=${PROJECT_SOURCE_DIR};MORVA_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(WIN32)
    # Every Wine test needs the prefix; creating it is a fixture of its own.
    list(APPEND A_FIXTURES_REQUIRED wine_prefix)
  endif()
  if(A_FIXTURES_REQUIRED)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${A_FIXTURES_REQUIRED}")
  endif()
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
  if(A_RUN_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

macro(morva_setup_googletest)
  set(MORVA_GTEST_SRC /usr/src/googletest)
  if(NOT EXISTS ${MORVA_GTEST_SRC}/CMakeLists.txt)
    message(FATAL_ERROR "googletest sources missing: run scripts/setup.sh")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${MORVA_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gmock ALIAS gmock)
  endif()
endmacro()

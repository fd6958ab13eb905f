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

#   morva_fuzz_target(NAME SOURCES files... [DEPS libs...] [RUNS n] [MAX_LEN n])
#     A fuzz target: SOURCES define LLVMFuzzerTestOneInput (and optionally
#     LLVMFuzzerInitialize). Its seed corpus lives in tests/fuzz/corpus/NAME/
#     and must exist. Native builds only.
#     - Ordinary native build: linked with tests/fuzz/replay_main.cpp and run
#       by CTest (label "fuzz"), replaying the corpus plus RUNS (default
#       4000) deterministic pseudo-random and mutated inputs of at most
#       MAX_LEN (default 4096) bytes under ASan and UBSan.
#     - Fuzz preset (clang, MORVA_FUZZ=ON): a libFuzzer executable in
#       <build>/fuzz/NAME; scripts/fuzz.sh builds and runs them all.
function(morva_fuzz_target name)
  cmake_parse_arguments(A "" "RUNS;MAX_LEN" "SOURCES;DEPS" ${ARGN})
  if(WIN32)
    return()
  endif()
  if(NOT A_RUNS)
    set(A_RUNS 4000)
  endif()
  if(NOT A_MAX_LEN)
    set(A_MAX_LEN 4096)
  endif()
  set(corpus ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz target ${name}: seed corpus directory ${corpus} is missing")
  endif()
  morva_filter_platform(srcs ${A_SOURCES})
  if(MORVA_FUZZ)
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE morva_flags ${A_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    get_property(known GLOBAL PROPERTY MORVA_FUZZ_TARGETS)
    if(NOT known)
      # Once all folders are read: one target building every fuzzer, and the
      # list scripts/fuzz.sh walks.
      cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _morva_fuzz_finish)
    endif()
    set_property(GLOBAL APPEND PROPERTY MORVA_FUZZ_TARGETS ${name})
  else()
    add_executable(${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    target_link_libraries(${name} PRIVATE morva_flags ${A_DEPS})
    add_test(NAME ${name} COMMAND ${name} --runs=${A_RUNS} --max-len=${A_MAX_LEN} ${corpus})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
  endif()
endfunction()

function(_morva_fuzz_finish)
  get_property(targets GLOBAL PROPERTY MORVA_FUZZ_TARGETS)
  add_custom_target(morva_fuzz_all)
  add_dependencies(morva_fuzz_all ${targets})
  list(JOIN targets "\n" lines)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${lines}\n")
endfunction()

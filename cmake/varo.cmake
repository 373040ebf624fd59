# varo_module(NAME <target> DIR <folder> [STATIC|SHARED] [TEST_JSON] [DEPS ...] [TEST_DEPS ...])
#
# Builds every .cpp under DIR (recursively) except *_test.cpp and main.cpp into
# the library <target>, and every *_test.cpp into the test binary
# <target>_tests, registered with CTest. New units need no CMake edit.
# TEST_JSON: the test units mostly use the JSON library, so their
# precompiled header holds it.
function(varo_module)
  cmake_parse_arguments(M "SHARED;TEST_JSON" "NAME;DIR" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${M_DIR}/*.cpp ${M_DIR}/*.cc ${M_DIR}/*.c)
  set(_src "")
  set(_tests "")
  foreach(_f ${_all})
    get_filename_component(_n ${_f} NAME)
    set(_skip FALSE)
    foreach(_ex ${M_EXCLUDE})
      if(_f MATCHES "${_ex}")
        set(_skip TRUE)
      endif()
    endforeach()
    if(_skip)
    elseif(_n MATCHES "_test\\.cpp$")
      list(APPEND _tests ${_f})
    elseif(NOT _n STREQUAL "main.cpp")
      list(APPEND _src ${_f})
    endif()
  endforeach()
  if(M_SHARED)
    add_library(${M_NAME} SHARED ${_src})
  else()
    add_library(${M_NAME} STATIC ${_src})
  endif()
  target_include_directories(${M_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${M_NAME} PUBLIC ${M_DEPS})
  if(_tests)
    add_executable(${M_NAME}_tests ${_tests})
    target_link_libraries(${M_NAME}_tests PRIVATE ${M_NAME} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    # Test code itself needs no optimisation (the code under test is built
    # optimised in its library); -O0 cuts the clean build that CI pays on
    # small machines by about a third for these units.
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
      target_compile_options(${M_NAME}_tests PRIVATE -O0)
    endif()
    if(M_TEST_JSON)
      varo_test_precompiled_headers(${M_NAME}_tests JSON)
    else()
      varo_test_precompiled_headers(${M_NAME}_tests)
    endif()
    gtest_discover_tests(${M_NAME}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# varo_test_precompiled_headers(<target> [JSON])
#
# GoogleTest and the standard headers every test unit reads, parsed once for
# the test binary instead of once per unit (JSON: the JSON library as well,
# for binaries whose units mostly use it). Off with
# -DVARO_PRECOMPILED_HEADERS=OFF.
function(varo_test_precompiled_headers target)
  if(NOT VARO_PRECOMPILED_HEADERS)
    return()
  endif()
  cmake_parse_arguments(P "JSON" "" "" ${ARGN})
  set(_headers <gtest/gtest.h> <filesystem> <functional> <map> <memory> <optional> <set> <string>
               <string_view> <vector>)
  if(P_JSON)
    list(APPEND _headers <nlohmann/json.hpp>)
  endif()
  target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()

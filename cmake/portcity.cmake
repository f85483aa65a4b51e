# Project-wide compile flags and the helpers every folder uses.

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
if(PC_WERROR)
  add_compile_options(-Werror)
endif()

if(PC_SANITIZE STREQUAL "address")
  # float-cast-overflow is not part of "undefined": a script's number cast to
  # a host integer or float it does not fit is caught only with it.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  add_compile_definitions(PC_SANITIZED=1)
elseif(PC_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(PC_SANITIZED=1 PC_TSAN=1)
elseif(NOT PC_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PC_SANITIZE must be empty, 'address' or 'thread', not '${PC_SANITIZE}'")
endif()

# pc_library(<name> SOURCES ... [PUBLIC ...] [PRIVATE ...])
# A static library whose public headers live in ./include and private ones in ./src.
function(pc_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC} PRIVATE ${A_PRIVATE})
endfunction()

# pc_tests(<name> SOURCES ... [LIBS ...])
# One GoogleTest binary per folder, each test case registered with ctest.
# Tests run with the folder's tests/ directory as working directory so fixtures
# are found by relative path.
function(pc_tests name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    PC_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    PC_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PC_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300)
endfunction()

# pc_lua_library(<name> SOURCES ... [PUBLIC ...])
# A folder's script bindings (its lua/ files), headers in ./lua/include.
function(pc_lua_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/lua/include)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC})
endfunction()

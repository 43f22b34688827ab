# Collects the .cpp files of the named folders under zqs/, program entries left out.
function(zq_sources out)
  set(result "")
  foreach(dir ${ARGN})
    file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/zqs/${dir}/*.cpp)
    list(FILTER files EXCLUDE REGEX "_main\\.cpp$")
    list(APPEND result ${files})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Include path and the version definitions shared by every target.
function(zq_configure target)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} PUBLIC
    ZQ_VERSION_MAJOR=${ZQ_VERSION_MAJOR}
    ZQ_VERSION_MINOR="${ZQ_VERSION_MINOR}"
    ZQ_LIBRARY_VERSION="${ZQ_LIBRARY_VERSION}")
endfunction()

# One GoogleTest program per test folder; LIB is the archive it tests.
function(zq_test_folder name lib)
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT files)
    return()
  endif()
  add_executable(test_${name} ${files})
  target_link_libraries(test_${name} PRIVATE ${lib} GTest::gtest GTest::gtest_main GTest::gmock)
  zq_test_paths(test_${name} PRIVATE
    ZQ_TEST_DATA_DIR=${CMAKE_CURRENT_SOURCE_DIR}/${name}/data
    ZQ_BIN_DIR=${CMAKE_BINARY_DIR}/bin)
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300 ENVIRONMENT "ZQ_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# NAME=PATH as the definition a test or benchmark program is compiled with:
# a PATH under the build or the checkout is named relative to its root and
# completed when the program runs (tests/test_paths.h), so compile lines do
# not differ between checkouts and the compiler cache serves a clone in
# another folder. A built target's file may be given as $<TARGET_FILE:t>.
function(zq_path_definition out pair)
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${pair}" ${from} -1 path)
  string(FIND "${path}" "${CMAKE_BINARY_DIR}/" in_build)
  string(FIND "${path}" "${CMAKE_SOURCE_DIR}/" in_source)
  if(path MATCHES "^\\$<TARGET_FILE:")
    set(value "zqtest::buildPath(\"$<PATH:RELATIVE_PATH,${path},${CMAKE_BINARY_DIR}>\")")
  elseif(in_build EQUAL 0)
    string(LENGTH "${CMAKE_BINARY_DIR}/" skip)
    string(SUBSTRING "${path}" ${skip} -1 relative)
    set(value "zqtest::buildPath(\"${relative}\")")
  elseif(in_source EQUAL 0)
    string(LENGTH "${CMAKE_SOURCE_DIR}/" skip)
    string(SUBSTRING "${path}" ${skip} -1 relative)
    set(value "zqtest::sourcePath(\"${relative}\")")
  else()
    message(FATAL_ERROR "${name}: ${path} lies under neither the build nor the checkout")
  endif()
  set(${out} "${name}=${value}" PARENT_SCOPE)
endfunction()

# Paths for one test or benchmark target, as NAME=PATH pairs.
function(zq_test_paths target scope)
  foreach(pair ${ARGN})
    zq_path_definition(definition "${pair}")
    target_compile_definitions(${target} ${scope} "${definition}")
  endforeach()
  target_link_libraries(${target} ${scope} zq_test_paths)
endfunction()

# Paths for every target of this folder and those below it made after this.
macro(zq_folder_test_paths)
  foreach(pair ${ARGN})
    zq_path_definition(definition "${pair}")
    add_compile_definitions("${definition}")
  endforeach()
  link_libraries(zq_test_paths)
endmacro()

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
  target_compile_definitions(test_${name} PRIVATE
    ZQ_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${name}/data"
    ZQ_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300 ENVIRONMENT "ZQ_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

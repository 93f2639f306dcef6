# Build helpers shared by every folder: one static library per subsystem, one test
# executable per subsystem, one benchmark program per subsystem, and the ca65 test ROMs.

# vx_subsystem(NAME [DEPS lib...]): every .cpp under the folder becomes library NAME.
function(vx_subsystem name)
  cmake_parse_arguments(VX "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${VX_DEPS})
endfunction()

# vx_tests(NAME [DEPS lib...]): tests/NAME/*_test.cpp become NAME_tests, registered with CTest.
# A subfolder with a CMakeLists.txt of its own builds its own tests and is left out here.
function(vx_tests name)
  cmake_parse_arguments(VX "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE own_lists ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list_file IN LISTS own_lists)
    get_filename_component(own_dir ${list_file} DIRECTORY)
    foreach(src IN LISTS srcs)
      string(FIND "${src}" "${own_dir}/" at)
      if(at EQUAL 0)
        list(REMOVE_ITEM srcs ${src})
      endif()
    endforeach()
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_link_libraries(${name}_tests PRIVATE ${VX_DEPS} GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name}_tests PRIVATE
    VX_TEST_ROM_DIR="${CMAKE_BINARY_DIR}/roms"
    VX_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    VX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(TARGET test_roms)
    add_dependencies(${name}_tests test_roms)
  endif()
  # Nobody answers a modal box in a test run.
  gtest_discover_tests(${name}_tests WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VANTORIX_NO_DIALOGS=1")
endfunction()

# vx_bench(NAME [DEPS lib...]): bench/NAME/*.cpp become bench_NAME (Google Benchmark, run by hand).
function(vx_bench name)
  cmake_parse_arguments(VX "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(bench_${name} ${srcs})
  target_link_libraries(bench_${name} PRIVATE ${VX_DEPS} benchmark::benchmark_main)
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(bench_${name} PRIVATE VX_TEST_ROM_DIR="${CMAKE_BINARY_DIR}/roms")
endfunction()

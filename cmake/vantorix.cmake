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
# A subfolder with a CMakeLists.txt of its own builds its own tests and is left out here, and
# so is a fuzz/ folder: its targets are programs of their own (vx_fuzz), or none without clang.
function(vx_tests name)
  cmake_parse_arguments(VX "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE fuzz_srcs ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  if(fuzz_srcs)
    list(REMOVE_ITEM srcs ${fuzz_srcs})
  endif()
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

# vx_fuzz(NAME SEEDS dir [RUNS n] [INPUT_SECONDS s] [ARGS fuzzer-args...] [SOURCES files...]
#         [LIBS libs...] [FLAGS flags...] [ENV name=value...]): a libFuzzer target built apart
# from the main build by clang with the address and undefined-behaviour sanitizers, from
# fuzz/NAME.cpp of the calling folder and the given sources, and run by CTest for n inputs
# over the committed seeds in fuzz/<dir> (n is 2000 by default; new inputs go to the build
# tree's NAME_corpus). One input may take s seconds (60 by default, far above what a loaded
# machine needs) before it counts as a hang; crash, leak, time-out and slow-input files go to
# the build tree's NAME_artifacts, never to the working folder. The run is bounded by its
# count, not by time, so a loaded machine runs the same inputs, only slower. Nothing is
# made where clang is missing.
find_program(VX_CLANGXX NAMES clang++-14 clang++)
find_package(SDL2 REQUIRED)
function(vx_fuzz name)
  if(NOT VX_CLANGXX)
    return()
  endif()
  cmake_parse_arguments(VX "" "SEEDS;RUNS;INPUT_SECONDS" "ARGS;SOURCES;LIBS;FLAGS;ENV" ${ARGN})
  if(NOT VX_RUNS)
    set(VX_RUNS 2000)
  endif()
  if(NOT VX_INPUT_SECONDS)
    set(VX_INPUT_SECONDS 60)
  endif()
  set(sources ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}.cpp ${VX_SOURCES})
  file(GLOB headers ${CMAKE_SOURCE_DIR}/console/*.h ${CMAKE_SOURCE_DIR}/ppu/*.h ${CMAKE_SOURCE_DIR}/runtime/*.h
    ${CMAKE_SOURCE_DIR}/host/*.h ${CMAKE_SOURCE_DIR}/coprocessors/*.h ${CMAKE_SOURCE_DIR}/mods/*.h
    ${CMAKE_SOURCE_DIR}/launcher/*.h ${CMAKE_SOURCE_DIR}/title/*.h)
  set(bin ${CMAKE_BINARY_DIR}/bin/${name})
  add_custom_command(OUTPUT ${bin}
    COMMAND ${VX_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            ${VX_FLAGS} -I${CMAKE_SOURCE_DIR} "-I$<JOIN:${SDL2_INCLUDE_DIRS},;-I>"
            ${sources} ${VX_LIBS} -lpthread -o ${bin}
    DEPENDS ${sources} ${headers}
    COMMENT "Building the ${name} fuzz target with clang"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${bin})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  set(artifacts ${CMAKE_CURRENT_BINARY_DIR}/${name}_artifacts)
  file(MAKE_DIRECTORY ${corpus} ${artifacts})
  add_test(NAME ${name}
    COMMAND ${bin} -runs=${VX_RUNS} -timeout=${VX_INPUT_SECONDS} -report_slow_units=${VX_INPUT_SECONDS}
            -artifact_prefix=${artifacts}/ ${VX_ARGS} -close_fd_mask=3
            ${corpus} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${VX_SEEDS}
    WORKING_DIRECTORY ${artifacts})
  set(environment VANTORIX_NO_DIALOGS=1 ${VX_ENV})
  # The count is chosen for well under a minute on an idle machine; the limit allows for
  # ten times that on a loaded one.
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 1200)
endfunction()

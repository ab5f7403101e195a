# The host's fuzz targets (fuzz/), built by clang in a second configure of
# this source tree that holds only the host code and the fuzz targets (the
# rest of the project is built by g++), and run as tests: a bounded run of
# each target, and each target's regression inputs once.
find_program(KIV_CLANGXX NAMES clang++ clang++-14)
if(NOT KIV_CLANGXX)
  message(FATAL_ERROR "KIV_FUZZ needs clang++ with libFuzzer (Debian: clang, libclang-rt-14-dev)")
endif()
set(KIV_FUZZ_SECONDS 60 CACHE STRING "How long each fuzz target runs in the tests, in seconds")

include(ExternalProject)
set(KIV_FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(kiv_fuzzers
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${KIV_FUZZ_BINARY_DIR}
  CMAKE_ARGS
    -DCMAKE_CXX_COMPILER=${KIV_CLANGXX}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DKIV_FUZZ_TARGETS_ONLY=ON
    -DKIV_SANITIZE=ON
    -DKIV_WERROR=${KIV_WERROR}
    -DKIV_BUILD_TESTS=OFF
    -DKIV_BUILD_BENCH=OFF
  # The sources are this tree's: let the sub-build decide what changed.
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

set(KIV_RUN_FUZZER ${CMAKE_SOURCE_DIR}/fuzz/run-fuzzer)
function(kiv_fuzz_tests name)
  set(fuzzer ${KIV_FUZZ_BINARY_DIR}/fuzz/fuzz_${name})
  set(regressions ${CMAKE_SOURCE_DIR}/fuzz/regressions/${name})
  add_test(NAME fuzz.${name}.regressions COMMAND ${KIV_RUN_FUZZER} replay ${fuzzer} ${regressions})
  add_test(NAME fuzz.${name}.run
    COMMAND ${KIV_RUN_FUZZER} run ${fuzzer} ${KIV_FUZZ_SECONDS}
            ${KIV_FUZZ_BINARY_DIR}/corpus/${name} ${regressions} ${ARGN})
endfunction()

# The loader starts from the project's own executables.
kiv_fuzz_tests(elf_loader $<TARGET_FILE:panedeck> $<TARGET_FILE:kivtest>
               $<TARGET_FILE:guitest>)
kiv_fuzz_tests(gateway)

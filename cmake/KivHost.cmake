# The host world: ordinary C++20, optionally under the sanitizers.
set(KIV_SANITIZER_OPTIONS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
# The fuzz build instruments all host code for libFuzzer's coverage
# feedback; only the fuzz targets link libFuzzer's main.
if(KIV_FUZZ_TARGETS_ONLY)
  list(APPEND KIV_SANITIZER_OPTIONS -fsanitize=fuzzer-no-link)
endif()

function(kiv_host_target target)
  kiv_warnings(${target})
  if(KIV_SANITIZE)
    target_compile_options(${target} PRIVATE ${KIV_SANITIZER_OPTIONS})
    target_link_options(${target} PRIVATE ${KIV_SANITIZER_OPTIONS})
  endif()
endfunction()

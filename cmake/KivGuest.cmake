# The kiv world: freestanding C++ for i386, without the host's C library or
# its headers. Only the compiler's own freestanding headers (stddef.h,
# stdarg.h, stdint.h) are visible, after the runtime's and the system-call
# layer's public headers.
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE KIV_COMPILER_INCLUDE
  OUTPUT_STRIP_TRAILING_WHITESPACE)

set(KIV_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/sys/kiv.ld)

set(KIV_GUEST_COMPILE_OPTIONS
    -m32 -march=i686 -mno-mmx -mno-sse
    -ffreestanding -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-pic -fno-pie -fno-stack-protector -fno-threadsafe-statics
    # Signed arithmetic wraps modulo 2^32, as kiv code expects of it.
    -fwrapv
    # A byte loop inside memset must not become a call of memset.
    -fno-tree-loop-distribute-patterns
    -nostdinc -isystem ${KIV_COMPILER_INCLUDE}
    # Small code: most of the runtime runs rarely. The few hot files ask
    # for -O2 with kiv_guest_hot(). Stack slots need only 4-byte alignment
    # (no SSE), which spares the padding around calls.
    -Os -fomit-frame-pointer -mpreferred-stack-boundary=2)

# -O2, without padding for alignment, for the files that run every frame.
set(KIV_GUEST_HOT_OPTIONS -O2 -falign-functions=1 -falign-jumps=1 -falign-loops=1
    -falign-labels=1)
function(kiv_guest_hot)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${KIV_GUEST_HOT_OPTIONS}")
endfunction()

# Compile a guest object library.
function(kiv_guest_objects target)
  add_library(${target} OBJECT ${ARGN})
  target_compile_options(${target} PRIVATE ${KIV_GUEST_COMPILE_OPTIONS})
  target_include_directories(${target} BEFORE PRIVATE
    ${CMAKE_SOURCE_DIR}/runtime/include ${CMAKE_SOURCE_DIR}/sys/include
    ${CMAKE_SOURCE_DIR}/sys/abi)
  kiv_warnings(${target})
endfunction()

# Link a static kiv executable from guest object libraries, whole: every
# object is kept, and the symbol table stays in the file.
function(kiv_guest_executable target)
  set(objects)
  foreach(lib IN LISTS ARGN)
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
  endforeach()
  add_executable(${target} ${objects})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX LINK_DEPENDS ${KIV_LINKER_SCRIPT})
  target_link_options(${target} PRIVATE
    -m32 -nostdlib -static -no-pie
    -Wl,-T,${KIV_LINKER_SCRIPT} -Wl,--build-id=none -Wl,-z,noexecstack -Wl,--no-warn-rwx-segments)
endfunction()

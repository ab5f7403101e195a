// The one routine through which every byte written to a stream passes.
#pragma once

#include <stddef.h>
#include <stdio.h>

// 0 when all bytes were accepted, -1 on failure.
extern "C" int file_write_bytes(FILE* stream, const void* bytes, size_t count);

// The buffer formatting engine's digit renderer, a function of its own so
// that it can be called (and tested) directly.
#pragma once

extern "C" void snbuf_render_unsigned(char* scratch, int* count, unsigned value, unsigned base,
                                      int upper);

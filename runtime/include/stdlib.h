/* Heap, random numbers, process end, environment and numeric conversion. */
#ifndef KIV_STDLIB_H
#define KIV_STDLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
#define RAND_MAX 32767

/* The heap: a bump allocator over a static 1 MiB arena; free does nothing. */
void* malloc(size_t size);
void* calloc(size_t count, size_t size);
void* realloc(void* old, size_t size);
void free(void* p);

void srand(unsigned int seed);
int rand(void);

int atexit(void (*function)(void));
char* getenv(const char* name);
__attribute__((noreturn)) void exit(int status);
__attribute__((noreturn)) void abort(void);

int atoi(const char* s);
long atol(const char* s);
unsigned long strtoul(const char* s, char** end, int base);
long strtol(const char* s, char** end, int base);
long double strtold(const char* s, char** end);
double strtod(const char* s, char** end);
int abs(int v);
long labs(long v);

#ifdef __cplusplus
}
#endif

#endif

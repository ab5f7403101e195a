/* Byte strings and memory blocks. Pointers below 4096 (null included) are
 * an absent string to strlen, strnlen, strcmp, strncmp and the functions
 * that measure with them; the others test for null only, and the memory
 * block functions test nothing. */
#ifndef KIV_STRING_H
#define KIV_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t strlen(const char* s);
size_t strnlen(const char* s, size_t max);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t n);
char* strcpy(char* d, const char* s);
char* strncpy(char* d, const char* s, size_t n);
char* strcat(char* d, const char* s);
char* strncat(char* d, const char* s, size_t n);
char* strchr(const char* s, int c);
char* strrchr(const char* s, int c);
char* strstr(const char* haystack, const char* needle);
void* memcpy(void* d, const void* s, size_t n);
void* memmove(void* d, const void* s, size_t n);
void* memset(void* d, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
char* strdup(const char* s);
char* strndup(const char* s, size_t n);
int strncasecmp(const char* a, const char* b, size_t n);
int strcasecmp(const char* a, const char* b);
char* strtok(char* s, const char* delim);
char* strerror(int number);

#ifdef __cplusplus
}
#endif

#endif

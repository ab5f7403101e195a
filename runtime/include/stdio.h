/* Streams over descriptors, files collected in memory and memory buffers;
 * the buffer formatting engine (snprintf and kin); the stream formatting
 * engine (printf and kin); formatted input. */
#ifndef KIV_STDIO_H
#define KIV_STDIO_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EOF (-1)

#ifndef SEEK_SET
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#endif

#define STREAM_KIND_FD 1     /* reads a descriptor, writes to descriptor 1 */
#define STREAM_KIND_MEMORY 2 /* collects output, published to the caller */
#define STREAM_KIND_FILE 3   /* collects output, written to its file at fclose */

typedef struct FILE {
  int kind;
  int fd;
  char* path;
  char* data;       /* everything written so far, followed by a NUL */
  size_t length;    /* bytes in data, the NUL not counted */
  size_t capacity;  /* bytes allocated for data */
  char** out_data;  /* memory streams: where data is published */
  size_t* out_size; /* memory streams: where length is published */
  int error;
  int position;
  int eof;
} FILE;

extern FILE g_stdin;
extern FILE g_stdout;
extern FILE g_stderr;
extern FILE* stdin;
extern FILE* stdout;
extern FILE* stderr;

/* Buffer formatting: the result is the length of the whole output. */
int vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int snprintf(char* buffer, size_t size, const char* format, ...);
int vsprintf(char* buffer, const char* format, va_list args);
int sprintf(char* buffer, const char* format, ...);

/* Streams. */
FILE* fopen(const char* path, const char* mode);
int fclose(FILE* stream);
size_t fread(void* buffer, size_t size, size_t count, FILE* stream);
size_t fwrite(const void* bytes, size_t size, size_t count, FILE* stream);
int fputc(int ch, FILE* stream);
int putchar(int ch);
int fputs(const char* text, FILE* stream);
int puts(const char* text);
int fgetc(FILE* stream);
int getchar(void);
int fflush(FILE* stream);
void setbuf(FILE* stream, char* buffer);
FILE* open_memstream(char** buffer, size_t* size);
int fseek(FILE* stream, long offset, int origin);
long ftell(FILE* stream);
void rewind(FILE* stream);
int feof(FILE* stream);
int ferror(FILE* stream);

/* Stream formatting: the result is the number of characters written, or -1. */
int vfprintf(FILE* stream, const char* format, va_list args);
int fprintf(FILE* stream, const char* format, ...);
int printf(const char* format, ...);

/* Formatted input. */
int vsscanf(const char* input, const char* format, va_list args);
int sscanf(const char* input, const char* format, ...);
int fscanf(FILE* stream, const char* format, ...);

#ifdef __cplusplus
}
#endif

#endif

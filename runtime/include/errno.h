/* The runtime's error number: set to ENOMEM by a failed allocation, and by
 * nothing else. */
#ifndef KIV_ERRNO_H
#define KIV_ERRNO_H

#ifdef __cplusplus
extern "C" {
#endif

#define ENOENT 2
#define ENOMEM 12
#define EINVAL 22
#define ENOSYS 38

extern int errno;

#ifdef __cplusplus
}
#endif

#endif

/* What open_mode_probe.c offers the test. */
#ifndef OPEN_MODE_PROBE_H
#define OPEN_MODE_PROBE_H

#ifdef __cplusplus
extern "C" {
#endif

/* open(path, O_CREAT | O_TRUNC | O_RDWR, mode), as generated main does it. */
int probe_create(const char *path, int mode);
/* open(path, O_RDWR). */
int probe_open(const char *path);

#ifdef __cplusplus
}
#endif

#endif

/* A call log shared by the fake translation libraries and the tests that load
 * them: the fakes append one line per event, the tests read the lines back. */
#ifndef FAKE_RECORDER_H
#define FAKE_RECORDER_H

#ifdef __cplusplus
extern "C" {
#endif

#define FAKE_EXPORT __attribute__((visibility("default")))

FAKE_EXPORT void fake_record(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* Every line recorded since the last fake_clear, each ended by '\n'. */
FAKE_EXPORT const char* fake_recorded(void);
FAKE_EXPORT void fake_clear(void);

#ifdef __cplusplus
}
#endif

#endif

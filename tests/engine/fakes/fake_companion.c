/* A library loaded before the translation library; it only records its loading. */
#include "fake_recorder.h"

__attribute__((constructor)) static void on_load(void) { fake_record("load " FAKE_NAME); }

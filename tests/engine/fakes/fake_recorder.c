/*
 * Appends formatted lines to one static buffer that stays zero-terminated, so readers get the log
 * itself, not a copy.
 */
#include "fake_recorder.h"

#include <stdarg.h>
#include <stdio.h>

static char recorded[1 << 20];
static size_t recorded_length;

void fake_record(const char* format, ...)
{
    const size_t room = sizeof recorded - recorded_length;
    va_list args;
    va_start(args, format);
    int written = vsnprintf(recorded + recorded_length, room, format, args);
    va_end(args);
    /* The 2 covers the newline and the terminating zero: a 5-character line needs 7 bytes. */
    if (written < 0 || (size_t)written + 2 > room)
        return; /* a full log keeps what it has */
    recorded_length += (size_t)written;
    recorded[recorded_length++] = '\n';
    recorded[recorded_length] = '\0';
}

const char* fake_recorded(void) { return recorded; }

void fake_clear(void)
{
    recorded_length = 0;
    recorded[0] = '\0';
}

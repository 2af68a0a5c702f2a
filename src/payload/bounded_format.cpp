#include "payload/bounded_format.h"

#include <stdarg.h>

namespace {

struct Output {
    char* buffer;
    size_t capacity;
    size_t length;  // characters written so far, excluding the terminator
    int fits;
};

void Put(Output* out, char c) {
    // Keeps one byte back for the terminator: a capacity of 4 takes three characters. Once full,
    // length stays put and the rest is dropped.
    if (out->length + 1 < out->capacity) {
        out->buffer[out->length++] = c;
    } else {
        out->fits = 0;
    }
}

void PutUnsigned(Output* out, unsigned value) {
    // Enough for the largest 32-bit value, 4294967295. Digits come out lowest first, so 283 is
    // stored as 3, 8, 2 and emitted backwards.
    char digits[10];
    int count = 0;
    do {  // ends when every digit is taken, at least one
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) Put(out, digits[--count]);
}

}  // namespace

int BoundedFormat(char* buffer, size_t capacity, const char* format, ...) {
    Output out = {buffer, capacity, 0, 1};
    va_list args;
    va_start(args, format);
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%' || p[1] == '\0') {
            Put(&out, *p);
            continue;
        }
        ++p;
        if (*p == 's') {
            for (const char* s = va_arg(args, const char*); *s != '\0'; ++s) Put(&out, *s);
        } else if (*p == 'd') {
            int value = va_arg(args, int);
            if (value < 0) Put(&out, '-');
            // Negating as unsigned avoids overflow for the lowest int: -2147483648 gives
            // 2147483648.
            PutUnsigned(
                &out, value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value));
        } else if (*p == 'u') {
            PutUnsigned(&out, va_arg(args, unsigned));
        } else {
            Put(&out, *p);
        }
    }
    va_end(args);
    buffer[out.length] = '\0';
    return out.fits;
}

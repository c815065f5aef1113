/* Minimal checks for the C host tests: a failed check prints where and
 * why, and makes the test program exit with 1. */
#ifndef C_CHECK_H
#define C_CHECK_H

#include <stdio.h>
#include <string.h>
#include <wchar.h>

/* Incremented by every failed check; RunCTests reads the total after the tests have run. */
extern int gCheckFailures;

/* The do-while(0) wrapper lets each macro stand as a single statement, for example after an if
   without braces. A failed check is counted and printed, but the test goes on. */
#define CHECK(cond)                                                         \
    do {                                                                    \
        if (!(cond)) {                                                      \
            printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            gCheckFailures++;                                               \
        }                                                                   \
    } while (0)

/* Each argument is evaluated once and widened to long long, so size_t and int32_t values compare
   as numbers, for example fread's count against sizeof data. */
#define CHECK_INT(actual, expected)                                                            \
    do {                                                                                       \
        long long a_ = (long long)(actual), e_ = (long long)(expected);                        \
        if (a_ != e_) {                                                                        \
            printf("%s:%d: %s is %lld, expected %lld\n", __FILE__, __LINE__, #actual, a_, e_); \
            gCheckFailures++;                                                                  \
        }                                                                                      \
    } while (0)

/* Both strings must be non-NULL for strcmp; each argument is evaluated once. */
#define CHECK_STR(actual, expected)                                                                \
    do {                                                                                           \
        const char* a_ = (actual);                                                                 \
        const char* e_ = (expected);                                                               \
        if (strcmp(a_, e_) != 0) {                                                                 \
            printf("%s:%d: %s is \"%s\", expected \"%s\"\n", __FILE__, __LINE__, #actual, a_, e_); \
            gCheckFailures++;                                                                      \
        }                                                                                          \
    } while (0)

/* Unlike the other macros, this one evaluates its arguments again for the message, so they need to
   be free of side effects. */
#define CHECK_WSTR(actual, expected)                                                        \
    do {                                                                                    \
        if (wcscmp((actual), (expected)) != 0) {                                            \
            printf("%s:%d: %s is \"%ls\", expected \"%ls\"\n", __FILE__, __LINE__, #actual, \
                   (actual), (expected));                                                   \
            gCheckFailures++;                                                               \
        }                                                                                   \
    } while (0)

/* One named test of a C test program. */
typedef struct {
    /* Compared with argv[1] and printed before the test runs. */
    const char* name;
    /* Reports failures only through the check macros. */
    void (*run)(void);
} CTest;

/* Runs the test named by argv[1], or every test without an argument, after
 * `setUp` (when not NULL) succeeded. Returns the program's exit status. */
int RunCTests(const CTest* tests, size_t count, int argc, char** argv, int (*setUp)(void),
              void (*tearDown)(void));

#endif

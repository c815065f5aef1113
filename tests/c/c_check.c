/*
 * Runs a table of named C tests and turns the shared failure count into the program's exit status.
 */
#include "c_check.h"

int gCheckFailures = 0;

int RunCTests(const CTest* tests, size_t count, int argc, char** argv, int (*setUp)(void),
              void (*tearDown)(void)) {
    if (setUp != NULL && setUp() != 0) return 1;
    for (size_t i = 0; i < count; ++i) {
        /* argv[1] selects tests by exact name. */
        if (argc > 1 && strcmp(argv[1], tests[i].name) != 0) continue;
        printf("== %s\n", tests[i].name);
        tests[i].run();
    }
    if (tearDown != NULL) tearDown();
    printf(gCheckFailures == 0 ? "passed\n" : "%d checks failed\n", gCheckFailures);
    return gCheckFailures == 0 ? 0 : 1;
}

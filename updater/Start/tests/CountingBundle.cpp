// A test bundle whose entry notes each call, one line per call, in the file named by
// $OSTREL_TEST_BUNDLE_CALLS.
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) void OstrelUpdater_start() {
    const char* path = std::getenv("OSTREL_TEST_BUNDLE_CALLS");
    if (!path) return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fputs("OstrelUpdater_start\n", f);
        std::fclose(f);
    }
}

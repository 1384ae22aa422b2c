// A test bundle that loads but has no entry.
extern "C" __attribute__((visibility("default"))) int OstrelUpdaterTestNotTheEntry() { return 42; }

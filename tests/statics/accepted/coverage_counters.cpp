// Writable data in a coverage counter section, as -fsanitize=fuzzer-no-link puts a function's
// counters in the fuzz build: the fuzzer's state, not the firmware's, which the check lets pass.
__attribute__((section("__sancov_cntrs"), used)) unsigned char statics_accepted_counters[16];

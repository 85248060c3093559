/* A dependency that is never where the loader looks for it. */
__attribute__((visibility("default"))) int fake_absent_dep_value(void) { return 42; }

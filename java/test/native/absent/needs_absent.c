/* Needs librdd-absent.so.1, which the dynamic linker cannot find. */
int rdd_absent_value(void);
int rdd_needs_absent_value(void) { return rdd_absent_value() + 1; }

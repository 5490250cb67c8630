/* A library the loader test links against and then keeps out of reach. */
int rdd_absent_value(void) { return 1; }

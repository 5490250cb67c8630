// Compiled against one layer's include folders by the layering tests: the
// header it includes must be found from that layer, or must not be.
#include RDD_PROBE_HEADER

int rdd_layer_probe = 0;

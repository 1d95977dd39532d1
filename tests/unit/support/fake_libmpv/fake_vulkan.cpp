// A library that loads and does nothing: the Vulkan loader as far as the libmpv load can tell.

extern "C" __attribute__((visibility("default"))) int tideloom_fake_vulkan_marker() { return 1; }

// A library that loads and does nothing: the Vulkan loader as far as the libmpv load can tell.

#ifdef _WIN32
extern "C" __declspec(dllexport) int tideloom_fake_vulkan_marker() { return 1; }
#else
extern "C" __attribute__((visibility("default"))) int tideloom_fake_vulkan_marker() { return 1; }
#endif

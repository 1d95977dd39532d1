#pragma once

// Where the tests find their data and the test programs the build made. The paths are compiled into one
// small file of their own (test_paths.cpp) rather than into every test, so a test's object does not
// depend on where the tree lies and a compiler cache can share it between checkouts.

namespace tideloom::test {

char const* test_data_folder();         // tests/data of the source tree
char const* fake_libmpv_file();         // the full fake libmpv: client API 2.1, every entry point
char const* fake_libmpv_api1_file();    // reports client API 1.109
char const* fake_libmpv_api3_file();    // reports client API 3.0
char const* fake_libmpv_no_wakeup_file();  // has no mpv_wakeup
char const* fake_libmpv_no_version_file(); // has no mpv_client_api_version
char const* fake_vulkan_file();         // a tiny library standing in for a Vulkan loader
#ifdef _WIN32
char const* fake_installer_file(); // the stand-in for the Windows installer
#endif

}

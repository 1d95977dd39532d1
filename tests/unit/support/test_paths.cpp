/*
 * Each function returns a path the build passes in as a macro, so those macros must be defined
 * when this is compiled.
 */
#include "test_paths.h"

namespace tideloom::test {

char const* test_data_folder() { return TIDELOOM_TEST_DATA_DIR; }
char const* fake_libmpv_file() { return TIDELOOM_FAKE_LIBMPV; }
char const* fake_libmpv_api1_file() { return TIDELOOM_FAKE_LIBMPV_API1; }
char const* fake_libmpv_api3_file() { return TIDELOOM_FAKE_LIBMPV_API3; }
char const* fake_libmpv_no_wakeup_file() { return TIDELOOM_FAKE_LIBMPV_NO_WAKEUP; }
char const* fake_libmpv_no_version_file() { return TIDELOOM_FAKE_LIBMPV_NO_VERSION; }
char const* fake_vulkan_file() { return TIDELOOM_FAKE_VULKAN; }
#ifdef _WIN32
// Kept to Windows like its declaration, so other builds need no such macro.
char const* fake_installer_file() { return TIDELOOM_FAKE_INSTALLER; }
#endif

}

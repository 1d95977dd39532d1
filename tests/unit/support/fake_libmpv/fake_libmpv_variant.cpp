// What sets one fake libmpv apart from the others, compiled for each (the rest is built once):
//   FAKE_MPV_API_VERSION   what mpv_client_api_version reports until a test sets another (else 2.1)
//   FAKE_MPV_NO_WAKEUP     mpv_wakeup is not exported
//   FAKE_MPV_NO_VERSION    mpv_client_api_version is not exported

#include "fake_libmpv_variant.h"

#ifndef FAKE_MPV_API_VERSION
#define FAKE_MPV_API_VERSION MPV_MAKE_VERSION(2, 1)
#endif

extern "C" unsigned long const fake_mpv_default_api_version = FAKE_MPV_API_VERSION;

#ifndef FAKE_MPV_NO_VERSION
FAKE_EXPORT unsigned long mpv_client_api_version() { return fake_mpv_reported_api_version(); }
#endif

#ifndef FAKE_MPV_NO_WAKEUP
FAKE_EXPORT void mpv_wakeup(mpv_handle* handle) { fake_mpv_wake(handle); }
#endif

#pragma once

// Between the fake libmpv's one build (fake_libmpv.cpp) and the file that makes each variant of it
// (fake_libmpv_variant.cpp).

#include <mpv/client.h>

// A Windows DLL exports only what is marked once anything is: mpv/client.h marks the mpv_* functions,
// so the test's control functions need the mark too.
#ifdef _WIN32
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The variant's: what mpv_client_api_version reports until a test sets another.
extern "C" unsigned long const fake_mpv_default_api_version;

// What a variant's mpv_client_api_version and mpv_wakeup do, when it exports them.
unsigned long fake_mpv_reported_api_version();
void fake_mpv_wake(mpv_handle* handle);

#pragma once

// Owners for what GLib hands out: std::unique_ptr with a deleter that gives it back. Constructing one
// adopts a reference (or allocation) the caller already holds, as a _new call or a "transfer full"
// result gives it; ref_object takes a further reference on an object somebody else owns. Floating
// objects (widgets) are their container's, never adopted here.

#include <glib-object.h>

#include <memory>

namespace tideloom {

template<auto Free>
struct FreeWith {
    void operator()(auto* pointer) const { Free(pointer); }
};

template<typename T>
using GObjectPtr = std::unique_ptr<T, FreeWith<g_object_unref>>;
using GErrorPtr = std::unique_ptr<GError, FreeWith<g_error_free>>;
using GCharPtr = std::unique_ptr<gchar, FreeWith<g_free>>;
using GStrvPtr = std::unique_ptr<gchar*, FreeWith<g_strfreev>>;
using GVariantPtr = std::unique_ptr<GVariant, FreeWith<g_variant_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;
using GMainContextPtr = std::unique_ptr<GMainContext, FreeWith<g_main_context_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, FreeWith<g_main_loop_unref>>;
// A reference to a source; the context it is attached to keeps its own until the source is done.
using GSourcePtr = std::unique_ptr<GSource, FreeWith<g_source_unref>>;

inline void destroy_source(GSource* source)
{
    g_source_destroy(source);
    g_source_unref(source);
}
// A source that is ours alone to end: dropping it also takes it off its context, so its callback
// never runs after the owner is gone.
using AttachedSourcePtr = std::unique_ptr<GSource, FreeWith<destroy_source>>;

// Takes over the caller's reference.
template<typename T>
GObjectPtr<T> adopt_object(T* object)
{
    return GObjectPtr<T>(object);
}

// Takes a reference of its own, for an object borrowed from somebody else.
template<typename T>
GObjectPtr<T> ref_object(T* object)
{
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Where GLib fills in an owned pointer (GError**, GSocketAddress**): `f(..., out(error))`. The owner
// takes the result at the end of the full expression, so it is read only in a later statement
// (std::out_ptr from C++23).
template<typename Owner>
class OutPointer {
public:
    explicit OutPointer(Owner& owner) : m_owner(owner) { }
    ~OutPointer() { m_owner.reset(m_raw); }
    OutPointer(OutPointer const&) = delete;
    OutPointer& operator=(OutPointer const&) = delete;
    operator typename Owner::pointer*() { return &m_raw; }

private:
    Owner& m_owner;
    typename Owner::pointer m_raw { nullptr };
};

template<typename Owner>
OutPointer<Owner> out(Owner& owner)
{
    return OutPointer<Owner>(owner);
}

}

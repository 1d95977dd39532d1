#include "shell/glib_ptr.h"

#include <gtest/gtest.h>

namespace tideloom {
namespace {

// An object that notes when it is finalized.
struct Watched {
    gpointer object { g_object_new(G_TYPE_OBJECT, nullptr) };
    gpointer alive { object };

    Watched() { g_object_add_weak_pointer(G_OBJECT(object), &alive); }
    ~Watched()
    {
        if (alive)
            g_object_remove_weak_pointer(G_OBJECT(alive), &alive);
    }
};

TEST(GlibPtr, AnAdoptedObjectEndsWithItsOwner)
{
    Watched watched;
    {
        auto owner = adopt_object(G_OBJECT(watched.object));
        EXPECT_NE(watched.alive, nullptr);
    }
    EXPECT_EQ(watched.alive, nullptr);
}

TEST(GlibPtr, ARefOutlivesTheReferenceItWasTakenFrom)
{
    Watched watched;
    auto owner = ref_object(G_OBJECT(watched.object));
    g_object_unref(watched.object); // the lender lets go
    EXPECT_NE(watched.alive, nullptr);
    owner.reset();
    EXPECT_EQ(watched.alive, nullptr);
}

TEST(GlibPtr, RefOfNothingIsEmpty)
{
    EXPECT_EQ(ref_object(static_cast<GObject*>(nullptr)), nullptr);
}

TEST(GlibPtr, OutTakesWhatTheCallFilledIn)
{
    GErrorPtr error;
    GVariantPtr parsed(g_variant_parse(nullptr, "[1, 2", nullptr, nullptr, out(error)));
    EXPECT_EQ(parsed, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, G_VARIANT_PARSE_ERROR);

    // A call that succeeds leaves the owner empty, whatever it held before.
    parsed.reset(g_variant_parse(nullptr, "[1, 2]", nullptr, nullptr, out(error)));
    EXPECT_EQ(error, nullptr);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(g_variant_n_children(parsed.get()), 2u);
}

// Whether a source's callback still runs after its owner dropped it: an attached source's owner takes
// it off the context, while a plain reference leaves the context's own.
TEST(GlibPtr, DroppingAnAttachedSourceCancelsItsCallback)
{
    struct Case {
        char const* name;
        bool attached_owner;
        bool runs;
    };
    for (auto const& [name, attached_owner, runs] : { Case { "attached", true, false }, Case { "plain", false, true } }) {
        SCOPED_TRACE(name);
        GMainContextPtr context(g_main_context_new());
        bool ran = false;
        bool sentinel = false;
        auto* source = g_idle_source_new();
        g_source_set_callback(source, +[](gpointer data) {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        }, &ran, nullptr);
        g_source_attach(source, context.get());
        if (attached_owner)
            AttachedSourcePtr(source).reset();
        else
            GSourcePtr(source).reset();
        // A later source at a lower priority: once it has run, the first one had its turn.
        GSourcePtr later(g_idle_source_new());
        g_source_set_priority(later.get(), G_PRIORITY_LOW);
        g_source_set_callback(later.get(), +[](gpointer data) {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        }, &sentinel, nullptr);
        g_source_attach(later.get(), context.get());
        while (!sentinel)
            g_main_context_iteration(context.get(), FALSE);
        EXPECT_EQ(ran, runs);
    }
}

}
}

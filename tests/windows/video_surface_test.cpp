// The video surface's child window, in one process under Wine: where it lies in the main window's
// client area for the full picture and the small one, shown and hidden, and the keeper that enables it
// again after something disabled it.

#include "shell/win32/win32_video_surface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace tideloom {
namespace {

// A plain top-level window standing in for the main window, with a client area of the given size.
class MainWindow {
public:
    // The size is that of the client area, so the rectangles expected from the surface can be
    // written in the same numbers.
    MainWindow(int width, int height)
    {
        // A class name can be registered only once per module, and a second attempt fails. The
        // static local registers it for the first window and keeps the result for later ones in
        // the same process.
        static bool const registered = [] {
            WNDCLASSEXW type {};
            type.cbSize = sizeof type;
            type.lpfnWndProc = ::DefWindowProcW;
            type.hInstance = ::GetModuleHandleW(nullptr);
            type.lpszClassName = L"TideLoomTestMain";
            return ::RegisterClassExW(&type) != 0;
        }();
        EXPECT_TRUE(registered);
        // The 100 by 100 is an outer size that only has to hold until resize() sets the wanted
        // client area, before the window is shown.
        m_window = ::CreateWindowExW(0, L"TideLoomTestMain", L"main", WS_OVERLAPPEDWINDOW, 50, 50, 100, 100, nullptr, nullptr,
            ::GetModuleHandleW(nullptr), nullptr);
        resize(width, height);
        ::ShowWindow(m_window, SW_SHOWNA);
    }
    // Destroying a window destroys its children too. The tests declare each surface after its
    // MainWindow, so the surface goes first and still has a living parent.
    ~MainWindow() { ::DestroyWindow(m_window); }
    HWND get() const { return m_window; }

    void resize(int width, int height)
    {
        // The adjusted rectangle grows outwards from the client area, so left and top turn
        // negative. The outer size is therefore the difference of the edges, not right and bottom
        // alone.
        RECT frame { 0, 0, width, height };
        ::AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
        ::SetWindowPos(m_window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

private:
    HWND m_window { nullptr };
};

// Runs this thread's messages until `done` holds or the limit passes.
template<typename Done>
bool pump_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // limit. The wait ends after 10 ms even without a message, which lets a condition that no
    // message announces be noticed.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG message;
        // The queue is emptied each time because the wait wakes for new input only, not for
        // messages an earlier look left there.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    return true;
}

TEST(Win32VideoSurface, CoversTheClientAreaOrSitsAtTheSmallPicturesPlace)
{
    MainWindow main(640, 480);
    auto surface = Win32VideoSurface::create(main.get());
    ASSERT_TRUE(surface) << surface.error();
    auto& video = **surface;
    EXPECT_EQ(::GetParent(video.window()), main.get());
    EXPECT_FALSE(video.visible());

    struct Step {
        char const* what;
        std::function<void()> act;
        bool visible;
        SurfaceRect rect;
    };
    // The steps build on one another, so their order matters. The picture at 560,420 fits whole
    // into 800x600; at 700x500 only 700-560=140 by 500-420=80 of it is left. At -50,-20 a 200x100
    // picture keeps 150x80 from the corner, and at x=900 nothing of it lies inside, so it is not
    // visible.
    Step const steps[] = {
        { "shown", [&] { video.show(true); }, true, { 0, 0, 640, 480 } },
        { "main window grows", [&] { main.resize(800, 600); video.fit(); }, true, { 0, 0, 800, 600 } },
        { "small picture", [&] { video.place({ 560, 420, 200, 112 }); }, true, { 560, 420, 200, 112 } },
        { "small picture stays when the window shrinks, cut to it", [&] { main.resize(700, 500); video.fit(); }, true, { 560, 420, 140, 80 } },
        { "small picture partly outside", [&] { video.place({ -50, -20, 200, 100 }); }, true, { 0, 0, 150, 80 } },
        { "small picture wholly outside", [&] { video.place({ 900, 10, 200, 100 }); }, false, {} },
        { "hidden", [&] { video.show(true); video.hide(); }, false, {} },
        { "a fit keeps it hidden", [&] { main.resize(640, 480); video.fit(); }, false, {} },
        { "shown hidden covers the client area", [&] { video.show(false); }, false, { 0, 0, 640, 480 } },
        { "shown again", [&] { video.show(true); }, true, { 0, 0, 640, 480 } },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(video.visible(), step.visible);
        // A step with an empty rectangle leaves the place unchecked. The one shown hidden does
        // give a rectangle, so its place is checked although it is not visible.
        if (step.rect.width > 0) {
            SurfaceRect rect = video.rect();
            EXPECT_EQ(rect, step.rect) << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
        }
    }
    // Never the keyboard: the web view keeps it.
    EXPECT_NE(::GetFocus(), video.window());
}

// The next stream opens in a second surface hidden under the first and takes its place, on top.
TEST(Win32VideoSurface, ASecondSurfaceTakesTheFirstOnesPlace)
{
    MainWindow main(640, 480);
    auto made_first = Win32VideoSurface::create(main.get());
    auto made_second = Win32VideoSurface::create(main.get());
    ASSERT_TRUE(made_first && made_second);
    auto& first = **made_first;
    auto& second = **made_second;

    struct Step {
        char const* what;
        std::function<void()> act;
        Win32VideoSurface* shown; // the one visible afterwards, on top; nothing: neither
        SurfaceRect rect;
    };
    // Each handover gives the new surface the other's place, not the full size its own show(false)
    // asked for. After the resize to 300x200 the small picture at 100,80 is cut to 200x120. In the
    // last step the source is hidden, and the surface taking over must stay hidden as well.
    Step const steps[] = {
        { "full size", [&] { first.show(true); second.show(false); second.take_place_of(first); }, &second, { 0, 0, 640, 480 } },
        { "small", [&] { second.place({ 100, 80, 320, 180 }); first.show(false); first.take_place_of(second); }, &first, { 100, 80, 320, 180 } },
        { "the small place follows a resize", [&] { main.resize(300, 200); second.show(false); second.take_place_of(first); second.fit(); }, &second, { 100, 80, 200, 120 } },
        { "a hidden small picture stays hidden", [&] { second.hide(); first.show(false); first.take_place_of(second); }, nullptr, {} },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(first.visible(), step.shown == &first);
        EXPECT_EQ(second.visible(), step.shown == &second);
        // With neither surface shown there is no pointer to follow and no place to compare.
        if (!step.shown)
            continue;
        EXPECT_EQ(::GetWindow(main.get(), GW_CHILD), step.shown->window()); // the topmost child
        SurfaceRect rect = step.shown->rect();
        EXPECT_EQ(rect, step.rect) << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
    }
}

TEST(Win32VideoSurface, TheKeeperEnablesTheSurfaceAgain)
{
    MainWindow main(320, 240);
    auto surface = Win32VideoSurface::create(main.get(), std::chrono::milliseconds(5));
    ASSERT_TRUE(surface) << surface.error();
    HWND window = (*surface)->window();
    (*surface)->show(true);
    // Several rounds show that the keeper goes on working after it has enabled the window once.
    // Messages are pumped meanwhile, up to the default five seconds per round.
    for (int round = 0; round < 3; ++round) {
        ::EnableWindow(window, FALSE);
        EXPECT_TRUE(pump_until([&] { return ::IsWindowEnabled(window) != 0; })) << "round " << round;
    }
}

TEST(Win32VideoSurface, GoesWithItsKeeper)
{
    MainWindow main(320, 240);
    // The handle is kept outside the block so that it can still be asked about once the surface
    // object is gone.
    HWND window = nullptr;
    {
        auto surface = Win32VideoSurface::create(main.get(), std::chrono::milliseconds(5));
        ASSERT_TRUE(surface) << surface.error();
        window = (*surface)->window();
        EXPECT_TRUE(::IsWindow(window));
    }
    // Checked without pumping any messages: the window has to be gone as soon as its owner is
    // destroyed. Without a parent window, creation reports failure instead of giving a surface.
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_FALSE(Win32VideoSurface::create(nullptr));
}

}
}

#include "shell/win32/win32_video_surface.h"

#include "shell/surface_place.h"

#include <atomic>
#include <cstdint>

namespace tideloom {

namespace {

constexpr wchar_t surface_class[] = L"TideLoomVideoSurface";
// Posted by the keeper: enable the window (on its own thread, where EnableWindow belongs).
constexpr UINT enable_message = WM_APP + 0x51;

LRESULT CALLBACK surface_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case enable_message:
        ::EnableWindow(window, TRUE);
        return 0;
    case WM_MOUSEACTIVATE:
        // A click on the picture must not take the keyboard from the web view.
        return MA_NOACTIVATE;
    default:
        return ::DefWindowProcW(window, message, w, l);
    }
}

bool register_class_once()
{
    static bool const registered = [] {
        WNDCLASSEXW type {};
        type.cbSize = sizeof type;
        type.lpfnWndProc = surface_procedure;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        type.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
        type.lpszClassName = surface_class;
        return ::RegisterClassExW(&type) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

}

// Shared by the surface and its thread, so that a keeper that does not stop in time still has all it
// touches: the window handle only ever reaches PostMessageW and IsWindowEnabled, which fail harmlessly
// once the window is gone.
struct Win32VideoSurface::Keeper {
    HWND window { nullptr };
    HANDLE stop { nullptr };
    HANDLE thread { nullptr };
    DWORD interval_ms { 250 };

    ~Keeper()
    {
        if (thread)
            ::CloseHandle(thread);
        if (stop)
            ::CloseHandle(stop);
    }

    static DWORD WINAPI run(void* parameter)
    {
        // The thread's own reference, handed over at start.
        std::shared_ptr<Keeper> keeper(*static_cast<std::shared_ptr<Keeper>*>(parameter));
        delete static_cast<std::shared_ptr<Keeper>*>(parameter);
        while (::WaitForSingleObject(keeper->stop, keeper->interval_ms) == WAIT_TIMEOUT) {
            if (::IsWindow(keeper->window) && !::IsWindowEnabled(keeper->window))
                ::PostMessageW(keeper->window, enable_message, 0, 0);
        }
        return 0;
    }
};

Result<std::unique_ptr<Win32VideoSurface>> Win32VideoSurface::create(HWND parent, std::chrono::milliseconds keeper_interval)
{
    if (!::IsWindow(parent))
        return fail("no window");
    if (!register_class_once())
        return fail("cannot register the video surface's window class");
    HWND window = ::CreateWindowExW(WS_EX_NOPARENTNOTIFY, surface_class, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 1, 1, parent,
        nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (!window)
        return fail("cannot create the video surface");

    auto keeper = std::make_shared<Keeper>();
    keeper->window = window;
    keeper->interval_ms = static_cast<DWORD>(std::max<long long>(1, keeper_interval.count()));
    keeper->stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto* handed = new std::shared_ptr<Keeper>(keeper);
    keeper->thread = keeper->stop ? ::CreateThread(nullptr, 0, &Keeper::run, handed, 0, nullptr) : nullptr;
    if (!keeper->thread) {
        delete handed;
        ::DestroyWindow(window);
        return fail("cannot start the video surface's keeper thread");
    }
    return std::unique_ptr<Win32VideoSurface>(new Win32VideoSurface(parent, window, std::move(keeper)));
}

Win32VideoSurface::Win32VideoSurface(HWND parent, HWND window, std::shared_ptr<Keeper> keeper)
    : m_parent(parent), m_window(window), m_keeper(std::move(keeper)) { }

Win32VideoSurface::~Win32VideoSurface()
{
    ::SetEvent(m_keeper->stop);
    // The keeper wakes at once on the event and never blocks otherwise; should it still be late, it
    // holds its own reference to what it uses.
    ::WaitForSingleObject(m_keeper->thread, 1000);
    ::DestroyWindow(m_window);
}

void Win32VideoSurface::cover_client_area()
{
    RECT client {};
    ::GetClientRect(m_parent, &client);
    ::SetWindowPos(m_window, HWND_TOP, 0, 0, client.right, client.bottom, SWP_NOACTIVATE);
}

void Win32VideoSurface::show(bool visible)
{
    m_place.reset();
    cover_client_area();
    ::ShowWindow(m_window, visible ? SW_SHOWNA : SW_HIDE);
}

void Win32VideoSurface::hide() { ::ShowWindow(m_window, SW_HIDE); }

void Win32VideoSurface::fit()
{
    if (m_place) {
        bool shown = visible();
        place(*m_place);
        if (!shown)
            hide();
        return;
    }
    cover_client_area();
}

void Win32VideoSurface::place(SurfaceRect rect)
{
    m_place = rect;
    RECT client {};
    ::GetClientRect(m_parent, &client);
    auto shown = clip_surface_place(rect, client.right, client.bottom);
    if (!shown) {
        hide();
        return;
    }
    ::SetWindowPos(m_window, HWND_TOP, shown->x, shown->y, shown->width, shown->height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void Win32VideoSurface::take_place_of(Win32VideoSurface& outgoing)
{
    if (&outgoing == this)
        return;
    m_place = outgoing.m_place;
    bool shown = outgoing.visible();
    RECT client {};
    ::GetClientRect(m_parent, &client);
    SurfaceRect where { 0, 0, client.right, client.bottom };
    if (m_place) {
        auto inside = clip_surface_place(*m_place, client.right, client.bottom);
        shown = shown && inside;
        if (inside)
            where = *inside;
    }
    // Both moves land together at EndDeferWindowPos: the incoming window on top of the outgoing one
    // as that one is hidden.
    if (HDWP moves = ::BeginDeferWindowPos(2)) {
        moves = ::DeferWindowPos(moves, m_window, HWND_TOP, where.x, where.y, where.width, where.height,
            SWP_NOACTIVATE | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
        if (moves)
            moves = ::DeferWindowPos(moves, outgoing.m_window, nullptr, 0, 0, 0, 0,
                SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
        if (moves && ::EndDeferWindowPos(moves))
            return;
    }
    // Without a deferred move, one after the other: the incoming shown first, so the page never shows.
    ::SetWindowPos(m_window, HWND_TOP, where.x, where.y, where.width, where.height, SWP_NOACTIVATE | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    outgoing.hide();
}

SurfaceRect Win32VideoSurface::rect() const
{
    RECT area {};
    ::GetWindowRect(m_window, &area);
    ::MapWindowPoints(HWND_DESKTOP, m_parent, reinterpret_cast<POINT*>(&area), 2);
    return { area.left, area.top, area.right - area.left, area.bottom - area.top };
}

bool Win32VideoSurface::visible() const { return ::IsWindowVisible(m_window) != 0; }

}

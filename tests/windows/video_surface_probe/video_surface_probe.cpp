// Draws the video surface for a screenshot: a main window whose client area is a known blue, with the
// surface shown full size ("full"), as a small picture ("small") or hidden ("hidden"). Once everything
// is painted it shows a small magenta marker above the surface, prints where the client area and the
// surface lie on the screen, then keeps the windows up until the file named second exists (at most 60
// seconds). The stop file must not exist yet: one left from an earlier run would end the probe right
// after it prints, before anything can look at its windows.
//
//   tideloom_video_surface_probe.exe full|small|hidden STOP_FILE
//
// Exit status: 0 done, 2 wrong arguments, 3 no window (no display for Wine), 4 no video surface,
// 5 the stop file was already there.

#include "shell/win32/win32_video_surface.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

constexpr COLORREF client_colour = RGB(32, 96, 160);
// The marker is painted after everything else, into the same window surface, so a screenshot that
// shows it shows every earlier paint too (a surface that should not be there included). The screenshot
// check knows its colour and place and looks nowhere else within it.
constexpr COLORREF marker_colour = RGB(240, 16, 200);
constexpr RECT marker_place { 8, 8, 16, 16 };

LRESULT CALLBACK main_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, w, l);
}

void dispatch_waiting()
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// Until nothing is waiting, paints included (WM_PAINT comes only once the queue is otherwise empty);
// at most `limit`, should something keep asking to be painted.
void pump_until_idle(std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (HIWORD(::GetQueueStatus(QS_ALLINPUT)) != 0 && std::chrono::steady_clock::now() < end)
        dispatch_waiting();
}

void pump_for(std::chrono::milliseconds span)
{
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        dispatch_waiting();
    }
}

}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    std::wstring phase = argv[1];
    std::wstring stop_file = argv[2];
    if (::GetFileAttributesW(stop_file.c_str()) != INVALID_FILE_ATTRIBUTES)
        return 5;

    WNDCLASSEXW type {};
    type.cbSize = sizeof type;
    type.lpfnWndProc = main_procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.hbrBackground = ::CreateSolidBrush(client_colour);
    type.lpszClassName = L"TideLoomProbeMain";
    ::RegisterClassExW(&type);
    RECT frame { 0, 0, 640, 480 };
    ::AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND main = ::CreateWindowExW(0, L"TideLoomProbeMain", L"TideLoom probe", WS_OVERLAPPEDWINDOW, 100, 80,
        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (!main)
        return 3;
    ::ShowWindow(main, SW_SHOW);

    auto surface = tideloom::Win32VideoSurface::create(main);
    if (!surface)
        return 4;
    auto& video = **surface;
    if (phase == L"full")
        video.show(true);
    else if (phase == L"small")
        video.place({ 200, 150, 160, 90 });
    else if (phase == L"hidden") {
        video.show(true);
        video.hide();
    } else {
        return 2;
    }
    ::UpdateWindow(main);
    // Lets Wine take in the X server's answers to the mapping (placement, exposure) before the marker.
    pump_for(std::chrono::milliseconds(300));
    pump_until_idle(std::chrono::seconds(10));

    WNDCLASSEXW marker_type {};
    marker_type.cbSize = sizeof marker_type;
    marker_type.lpfnWndProc = ::DefWindowProcW;
    marker_type.hInstance = ::GetModuleHandleW(nullptr);
    marker_type.hbrBackground = ::CreateSolidBrush(marker_colour);
    marker_type.lpszClassName = L"TideLoomProbeMarker";
    ::RegisterClassExW(&marker_type);
    HWND marker = ::CreateWindowExW(0, L"TideLoomProbeMarker", L"", WS_CHILD | WS_VISIBLE, marker_place.left, marker_place.top,
        marker_place.right - marker_place.left, marker_place.bottom - marker_place.top, main, nullptr, ::GetModuleHandleW(nullptr),
        nullptr);
    if (!marker)
        return 3;
    ::SetWindowPos(marker, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    pump_until_idle(std::chrono::seconds(10));

    POINT origin { 0, 0 };
    ::ClientToScreen(main, &origin);
    RECT client {};
    ::GetClientRect(main, &client);
    tideloom::SurfaceRect placed = video.rect();
    std::printf("ready %ld %ld %ld %ld %d %d %d %d %d\n", origin.x, origin.y, client.right, client.bottom, placed.x, placed.y,
        placed.width, placed.height, video.visible() ? 1 : 0);
    std::fflush(stdout);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::GetFileAttributesW(stop_file.c_str()) == INVALID_FILE_ATTRIBUTES && std::chrono::steady_clock::now() < deadline)
        pump_for(std::chrono::milliseconds(50));
    return 0;
}

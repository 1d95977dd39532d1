#include "player/video_window.h"

#include "player/player.h"
#include "records/identity.h"
#include "shell/shell.h"

#include <future>
#include <memory>

namespace tideloom {

namespace {

std::optional<VideoWindowHandle> known_video_window(PlayerShared& shared)
{
    auto slot = shared.slot.lock();
    return slot ? (*slot)->video_window : std::nullopt;
}

}

Result<VideoWindowHandle> show_video_window(PlayerShared& shared, bool visible)
{
    // One trip to the UI thread, whose answer is waited for with the limit: the window's presence is
    // asked there too, never in a wait of its own.
    auto answer = std::make_shared<std::promise<Result<NativeWindowHandle>>>();
    auto future = answer->get_future();
    auto queued_at = std::chrono::steady_clock::now();
    // The promise lives in the queued work: work that the shell drops unrun breaks it, which the
    // waiting side hears at once instead of waiting out the limit.
    shared.app.post_to_ui([answer = std::move(answer), &app = shared.app, visible]() mutable {
        if (!app.has_window(main_window_label))
            answer->set_value(fail("no window"));
        else
            answer->set_value(app.show_video_surface(main_window_label, visible));
        answer.reset();
    });
    if (future.wait_until(queued_at + shared.ui_answer_limit) != std::future_status::ready)
        return fail("timed out waiting on channel");
    Result<NativeWindowHandle> shown = fail("channel is empty and sending half is closed");
    try {
        shown = future.get();
    } catch (std::future_error const&) {
        return shown;
    }
    if (!shown)
        return fail(shown.error());

    if (auto slot = shared.slot.lock())
        (*slot)->video_window = *shown;
    return *shown;
}

void hide_video_window(PlayerShared& shared)
{
    if (!known_video_window(shared))
        return;
    shared.app.post_to_ui([&app = shared.app] { app.hide_video_surface(main_window_label); });
}

void fit_video_window(PlayerShared& shared)
{
    {
        auto slot = shared.slot.lock();
        if (!slot || !(*slot)->video_window)
            return;
        if ((*slot)->current && (*slot)->current->small)
            return;
    }
    shared.app.fit_video_surface(main_window_label);
}

}

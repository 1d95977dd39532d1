#include "player/video_window.h"

#include "player/libmpv.h"
#include "records/identity.h"
#include "shell/shell.h"

#include <future>
#include <memory>

namespace tideloom {

namespace {

// One trip to the UI thread, whose answer is waited for with the limit. `work` runs there and answers.
// The promise lives in the queued work: work that the shell drops unrun breaks it, which the waiting
// side hears at once instead of waiting out the limit.
template<typename Answer, typename Work>
Result<Answer> ui_round_trip(PlayerShared& shared, Work work)
{
    auto answer = std::make_shared<std::promise<Result<Answer>>>();
    auto future = answer->get_future();
    auto queued_at = std::chrono::steady_clock::now();
    shared.app.post_to_ui([answer = std::move(answer), work = std::move(work)]() mutable {
        answer->set_value(work());
        answer.reset();
    });
    if (future.wait_until(queued_at + shared.ui_answer_limit) != std::future_status::ready)
        return fail("the window did not answer within " + std::to_string(shared.ui_answer_limit.count()) + " ms");
    try {
        return future.get();
    } catch (std::future_error const&) {
        return fail("the window is gone");
    }
}

}

Result<VideoTarget> show_video_window(PlayerShared& shared, bool visible, VideoSurfaceId surface)
{
    // The window's presence is asked on the UI thread too, never in a wait of its own.
    // Noted on the UI thread, in the same task: a spare made meanwhile finds the surface known there
    // and leaves it as this show left it.
    return ui_round_trip<VideoTarget>(shared, [&app = shared.app, registry = shared.registry, visible, surface]() -> Result<VideoTarget> {
        if (!app.has_window(main_window_label))
            return fail("no window");
        TRY_ASSIGN(auto shown, app.show_video_surface(main_window_label, surface, visible));
        registry->note_video_window(surface, shown);
        return shown;
    });
}

Result<VideoTarget> video_window_for_spare(PlayerShared& shared, VideoSurfaceId surface)
{
    return ui_round_trip<VideoTarget>(shared, [&app = shared.app, registry = shared.registry, surface]() -> Result<VideoTarget> {
        if (auto known = registry->video_window(surface))
            return *known;
        if (!app.has_window(main_window_label))
            return fail("no window");
        TRY_ASSIGN(auto made, app.show_video_surface(main_window_label, surface, false));
        registry->note_video_window(surface, made);
        return made;
    });
}

Status attach_video_renderer(PlayerShared& shared, VideoSurfaceId surface, uint64_t instance_id, MpvHandle const& mpv,
    std::function<void(std::vector<std::string>)> pointer_input)
{
    VideoRenderer renderer { instance_id, mpv.api().render, mpv.raw(), std::move(pointer_input) };
    auto attached = ui_round_trip<bool>(shared, [&app = shared.app, surface, renderer = std::move(renderer)]() mutable -> Result<bool> {
        TRY(app.attach_video_renderer(main_window_label, surface, std::move(renderer)));
        return true;
    });
    TRY(attached);
    return {};
}

Status detach_video_renderer(PlayerShared& shared, VideoSurfaceId surface, uint64_t instance_id)
{
    TRY(ui_round_trip<bool>(shared, [&app = shared.app, surface, instance_id]() -> Result<bool> {
        app.detach_video_renderer(main_window_label, surface, instance_id);
        return true;
    }));
    return {};
}

void hide_video_window(PlayerShared& shared, VideoSurfaceId surface)
{
    if (!shared.sessions.video_window(surface))
        return;
    shared.app.post_to_ui([&app = shared.app, surface] { app.hide_video_surface(main_window_label, surface); });
}

void fit_video_window(PlayerShared& shared)
{
    auto following = shared.sessions.surfaces_following_window();
    for (auto surface : { VideoSurfaceId::First, VideoSurfaceId::Second }) {
        if (following[surface == VideoSurfaceId::First ? 0 : 1])
            shared.app.fit_video_surface(main_window_label, surface);
    }
}

}

#include "player/libmpv.h"

#include "base/environment.h"
#include "base/path_text.h"
#include "base/platform.h"
#include "base/text.h"
#include "player/player_settings.h"
#include "records/timing_log.h"

#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

namespace tideloom {

namespace {

bool is_existing_file(std::filesystem::path const& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// The loader treats a name without a separator as one to search for; a file candidate must be taken
// as a path.
std::string as_path_argument(std::filesystem::path const& path)
{
    std::string text = path_text(path);
    if (text.find_first_of(windows_build ? "/\\" : "/") == std::string::npos)
        return "./" + text;
    return text;
}

char const* vulkan_step(LibmpvSearch const& search)
{
    if (!search.bundled_vulkan) {
        if (auto loaded = DynamicLibrary::open(search.vulkan_file)) {
            (*loaded)->keep_forever();
            return "system";
        }
    }
    for (auto const& folder : search.folders) {
        auto candidate = folder / "vulkan" / search.vulkan_file;
        if (!is_existing_file(candidate))
            continue;
        if (auto loaded = DynamicLibrary::open(as_path_argument(candidate))) {
            // Unloading a Vulkan loader under a running driver crashes the process.
            (*loaded)->keep_forever();
            return "bundled";
        }
    }
    return "none";
}

template<typename Entry>
Status resolve(DynamicLibrary const& module, char const* name, Entry& entry)
{
    TRY_ASSIGN(auto address, module.symbol(name));
    entry = reinterpret_cast<Entry>(address);
    return {};
}

// FFmpeg's log callback belongs to the first mpv instance alive; when that instance ends while a newer
// one plays, mpv hands FFmpeg back its own logger, which prints to standard error, stream addresses
// among it ("Opening '…' for reading"). Raising FFmpeg's threshold mutes only that logger: mpv's
// callback filters by mpv's own levels. A libmpv that hides FFmpeg's symbols has nothing to mute.
void silence_ffmpeg_fallback_logger(DynamicLibrary const& module)
{
    constexpr int ffmpeg_log_quiet = -8; // AV_LOG_QUIET
    using SetLevel = void (*)(int);
    SetLevel set_level {};
    // The library's own dependencies are searched too, so this finds the libavutil libmpv uses.
    if (resolve(module, "av_log_set_level", set_level))
        set_level(ffmpeg_log_quiet);
}

// One candidate, already loaded: the version check and the entry-point table.
LibmpvLoad make_libmpv(std::shared_ptr<DynamicLibrary> module)
{
    using Version = decltype(&::mpv_client_api_version);
    Version version {};
    TRY(resolve(*module, "mpv_client_api_version", version));
    if ((version() >> 16) != 2)
        return fail("unsupported libmpv API");

    auto libmpv = std::make_shared<Libmpv>();
    Status found;
    // In table order, stopping at the first missing one so its error text is the one kept.
    auto take = [&](char const* name, auto& entry) {
        if (found)
            found = resolve(*module, name, entry);
    };
    take("mpv_create", libmpv->create);
    take("mpv_initialize", libmpv->initialize);
    take("mpv_set_option_string", libmpv->set_option_string);
    take("mpv_command", libmpv->command);
    take("mpv_get_property", libmpv->get_property);
    take("mpv_set_property_string", libmpv->set_property_string);
    take("mpv_get_property_string", libmpv->get_property_string);
    take("mpv_free", libmpv->free);
    take("mpv_wait_event", libmpv->wait_event);
    take("mpv_wakeup", libmpv->wakeup);
    take("mpv_observe_property", libmpv->observe_property);
    take("mpv_terminate_destroy", libmpv->terminate_destroy);
    TRY(found);
    // Missing entries stay empty: without them only a render target cannot play.
    (void)resolve(*module, "mpv_render_context_create", libmpv->render.create);
    (void)resolve(*module, "mpv_render_context_set_update_callback", libmpv->render.set_update_callback);
    (void)resolve(*module, "mpv_render_context_update", libmpv->render.update);
    (void)resolve(*module, "mpv_render_context_render", libmpv->render.render);
    (void)resolve(*module, "mpv_render_context_free", libmpv->render.free);
    silence_ffmpeg_fallback_logger(*module);
    libmpv->module = std::move(module);
    return std::shared_ptr<Libmpv const>(std::move(libmpv));
}

}

LibmpvSearch libmpv_search_from_environment()
{
    LibmpvSearch search;
    search.libmpv_override = read_libmpv_path();
    search.bundled_vulkan = read_bundled_vulkan();
    if (auto folder = executable_directory()) {
        search.folders.push_back(*folder);
        // Windows keeps the program's libraries beside it.
        if (!windows_build)
            search.folders.push_back((*folder / ".." / "lib" / "tideloom-player").lexically_normal());
    }
    search.system_loader = true;
    return search;
}

LibmpvLoad load_libmpv(LibmpvSearch const& search)
{
    timing_line(std::string("vulkan_loader ") + vulkan_step(search));

    std::string failure = search.libmpv_file + " not found";
    auto try_module = [&](Result<std::shared_ptr<DynamicLibrary>> loaded) -> std::optional<LibmpvLoad> {
        if (!loaded) {
            failure = loaded.error();
            return std::nullopt;
        }
        LibmpvLoad made = make_libmpv(std::move(*loaded));
        if (!made) {
            failure = made.error();
            return std::nullopt;
        }
        return made;
    };

    std::vector<std::filesystem::path> files;
    if (search.libmpv_override)
        files.emplace_back(*search.libmpv_override);
    for (auto const& folder : search.folders)
        files.push_back(folder / search.libmpv_file);
    for (auto const& file : files) {
        if (!is_existing_file(file))
            continue;
        if (auto made = try_module(DynamicLibrary::open(as_path_argument(file))))
            return std::move(*made);
    }

    if (search.system_loader) {
        auto loaded = DynamicLibrary::open(search.libmpv_file);
        // The soname simply not being installed counts as a skipped candidate; a broken install does not.
        bool absent = !loaded && loaded.error().starts_with(library_absent_prefix(search.libmpv_file));
        if (!absent) {
            if (auto made = try_module(std::move(loaded)))
                return std::move(*made);
        }
    }

    std::fprintf(stderr, "TideLoom: native player unavailable (%s); the page plays streams itself.\n", failure.c_str());
    std::fflush(stderr);
    return fail(failure);
}

LibmpvLoad get_libmpv(PlayerShared& shared) { return shared.libmpv.get_or_init(shared.load); }

MpvHandle::MpvHandle(std::shared_ptr<Libmpv const> libmpv, mpv_handle* handle)
    : m_libmpv(std::move(libmpv))
    , m_handle(handle)
{
}

MpvHandle::~MpvHandle()
{
    if (m_handle)
        m_libmpv->terminate_destroy(m_handle);
}

std::string to_c_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\0')
            out.push_back(c);
    }
    return out;
}

void command(MpvHandle const& mpv, std::vector<std::string> const& arguments)
{
    std::vector<std::string> texts;
    texts.reserve(arguments.size());
    for (auto const& argument : arguments)
        texts.push_back(to_c_text(argument));
    std::vector<char const*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto const& text : texts)
        pointers.push_back(text.c_str());
    pointers.push_back(nullptr);
    mpv.api().command(mpv.raw(), pointers.data());
}

int set_option(MpvHandle const& mpv, std::string_view name, std::string_view value)
{
    return mpv.api().set_option_string(mpv.raw(), to_c_text(name).c_str(), to_c_text(value).c_str());
}

void set_property_text(MpvHandle const& mpv, std::string_view name, std::string_view value)
{
    mpv.api().set_property_string(mpv.raw(), to_c_text(name).c_str(), to_c_text(value).c_str());
}

std::string get_property_text(MpvHandle const& mpv, std::string_view name)
{
    char* value = mpv.api().get_property_string(mpv.raw(), to_c_text(name).c_str());
    if (!value)
        return {};
    std::string copy(value);
    mpv.api().free(value);
    return replace_invalid_utf8(copy);
}

std::optional<double> get_property_double(MpvHandle const& mpv, std::string_view name)
{
    double value = 0;
    int status = mpv.api().get_property(mpv.raw(), to_c_text(name).c_str(), MPV_FORMAT_DOUBLE, &value);
    if (status < 0 || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int64_t> get_property_int(MpvHandle const& mpv, std::string_view name)
{
    int64_t value = 0;
    if (mpv.api().get_property(mpv.raw(), to_c_text(name).c_str(), MPV_FORMAT_INT64, &value) < 0)
        return std::nullopt;
    return value;
}

void observe_property(MpvHandle const& mpv, std::string_view name, mpv_format format)
{
    mpv.api().observe_property(mpv.raw(), 0, to_c_text(name).c_str(), format);
}

}

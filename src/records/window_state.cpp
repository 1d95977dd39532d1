/*
 * Turns the main window's geometry into a small JSON document and back. Loading accepts an entry
 * only as a whole: one missing, mistyped or out-of-range value makes the result empty, so a caller
 * never gets a half-filled geometry. Saving and loading look the entry up under the same label and
 * share the convention that absent coordinates mean an unknown position.
 */
#include "records/window_state.h"

#include "records/identity.h"
#include "records/user_folder.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace tideloom {

namespace {

using Json = nlohmann::json;

// X11 sizes are 16-bit unsigned and positions 16-bit signed; nothing outside can be a real window.
constexpr int64_t max_size = 32767;
constexpr int64_t min_position = -32768;
constexpr int64_t max_position = 32767;

// Both bounds are inclusive. A number written with a fraction, such as 800.0, is not an integer to
// the parser and gives nothing.
std::optional<int> integer_in(Json const& object, char const* name, int64_t low, int64_t high)
{
    auto found = object.find(name);
    if (found == object.end() || !found->is_number_integer())
        return std::nullopt;
    int64_t number;
    if (found->is_number_unsigned()) {
        uint64_t unsigned_number = found->get<uint64_t>();
        // Compared while still unsigned: 18446744073709551615 cast first would become -1 and pass
        // as a position.
        if (unsigned_number > static_cast<uint64_t>(high))
            return std::nullopt;
        number = static_cast<int64_t>(unsigned_number);
    } else {
        number = found->get<int64_t>();
    }
    if (number < low || number > high)
        return std::nullopt;
    return static_cast<int>(number);
}

std::string label() { return std::string(main_window_label); }

}

std::optional<WindowGeometry> load_window_state(std::filesystem::path const& file)
{
    auto content = read_file_contents(file);
    if (!content)
        return std::nullopt;
    // With exceptions turned off by the last argument, malformed text comes back as a discarded
    // value.
    Json document = Json::parse(*content, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return std::nullopt;
    auto entry = document.find(label());
    if (entry == document.end() || !entry->is_object())
        return std::nullopt;

    auto width = integer_in(*entry, "width", 1, max_size);
    auto height = integer_in(*entry, "height", 1, max_size);
    // One key is enough to count as positioned, so a lone x leaves y empty and the entry is
    // rejected below.
    bool positioned = entry->contains("x") || entry->contains("y");
    auto x = positioned ? integer_in(*entry, "x", min_position, max_position) : 0;
    auto y = positioned ? integer_in(*entry, "y", min_position, max_position) : 0;
    auto maximized = entry->find("maximized");
    if (!width || !height || !x || !y || maximized == entry->end() || !maximized->is_boolean())
        return std::nullopt;
    return WindowGeometry { *width, *height, *x, *y, maximized->get<bool>(), positioned };
}

Status save_window_state(std::filesystem::path const& file, WindowGeometry const& geometry)
{
    // The program has one window, so the file holds only its entry.
    Json entry = {
        { "width", geometry.width },
        { "height", geometry.height },
    };
    // Writing 0, 0 for an unknown position would load as a real one in the corner.
    if (geometry.positioned) {
        entry["x"] = geometry.x;
        entry["y"] = geometry.y;
    }
    entry["maximized"] = geometry.maximized;
    Json document = { { label(), std::move(entry) } };
    return replace_file_contents(file, document.dump(2) + "\n");
}

}

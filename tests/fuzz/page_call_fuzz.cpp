// Any bytes as the frame of a page call: no crash; what is read is the frame exactly (the name from the
// front, the argument text whole), and when the argument text is JSON, so is the frame, with the same
// command in it.

#include "fuzz_target.h"

#include "base/json_reader.h"
#include "shell/page_call_frame.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

using tideloom::fuzz::fuzz_check;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto frame = tideloom::read_page_call_frame(text);
    if (!frame)
        return 0;
    fuzz_check(frame->command.size() <= tideloom::max_command_name, "a name is short");
    fuzz_check(frame->command.find_first_of("\"\\") == std::string_view::npos, "a name holds no quote or escape");
    std::string const head = "{\"command\":\"" + std::string(frame->command) + "\"";
    std::string const rebuilt = text == head + "}" ? head + "}" : head + ",\"args\":" + std::string(frame->args) + "}";
    fuzz_check(rebuilt == text, "the frame is read exactly, nothing left over");

    auto args = tideloom::parse_json_strict(frame->args);
    auto whole = tideloom::parse_json_strict(text);
    if (args && tideloom::parse_json_strict("\"" + std::string(frame->command) + "\"")) {
        fuzz_check(whole.ok(), "a frame around JSON arguments is JSON");
        auto command = whole->root().member("command");
        fuzz_check(command && command->json() == std::string(frame->command), "the frame's own command");
    }
    return 0;
}

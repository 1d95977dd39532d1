// The project's URL parser as a filter for the differential test: one JSON object a line in,
// {"input": "...", "base": "..."} with the base optional, and one a line out, {"href": "..."} or
// {"failure": true}. A base that does not parse makes the input fail, as the URL constructor does.

#include "base/url.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

int main()
{
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        auto const request = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (!request.is_object() || !request.contains("input") || !request["input"].is_string()) {
            std::cerr << "url_cli: a line is not a request\n";
            return 2;
        }
        nlohmann::json answer = { { "failure", true } };
        tideloom::Result<tideloom::Url> base = tideloom::fail("no base");
        bool const has_base = request.contains("base") && request["base"].is_string();
        if (has_base)
            base = tideloom::Url::parse(request["base"].get<std::string>());
        if (!has_base || base) {
            auto url = tideloom::Url::parse(request["input"].get<std::string>(), has_base ? &*base : nullptr);
            if (url)
                answer = { { "href", url->href() } };
        }
        std::cout << answer.dump(-1, ' ', /*ensure_ascii=*/true) << '\n';
    }
    return 0;
}

/*
 * Judges one request head at a time and produces either the bytes to send on to the inspector
 * server or a refusal that becomes a small HTTP response. request_head_length finds where the head
 * ends; check_devtools_request takes exactly that many bytes, parses them strictly and then
 * applies the Host and Origin rules. Nothing is kept between calls, so a verdict depends only on
 * the head and the port.
 */
#include "shell/devtools/devtools_gate.h"

#include "base/text.h"

#include <cstring>

namespace tideloom {

namespace {

constexpr std::string_view crlf = "\r\n";

bool is_token_char(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminating NUL of its string, so without the first test a NUL byte
    // would count as a token character.
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_token(std::string_view text)
{
    // The loop alone would accept empty text, and with it a header line that starts with its
    // colon.
    if (text.empty())
        return false;
    for (char c : text) {
        if (!is_token_char(c))
            return false;
    }
    return true;
}

// Field values: visible characters, space, tab and bytes from 0x80; never CR, LF, NUL or other controls.
bool is_field_value(std::string_view text)
{
    for (char c : text) {
        // Where char is signed, bytes from 0x80 are negative and would be caught by the < 0x20
        // test without this cast.
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte == 0x7F))
            return false;
    }
    return true;
}

std::string_view trim_spaces_and_tabs(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && starts_with_ascii_case_insensitive(a, b);
}

// Whether a comma-separated header list such as Connection's holds `token`.
bool list_has_token(std::string_view list, std::string_view token)
{
    while (!list.empty()) {
        auto comma = list.find(',');
        // For the last item comma is npos and substr takes the rest. In "keep-alive, Upgrade" the
        // second item is " Upgrade", which matches only once trimmed.
        auto item = trim_spaces_and_tabs(list.substr(0, comma));
        if (equals_ignoring_case(item, token))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

bool is_request_target(std::string_view target)
{
    if (target.empty() || target.front() != '/')
        return false;
    for (char c : target) {
        if (c <= ' ' || c == 0x7F)
            return false;
    }
    return true;
}

DevtoolsRefusal malformed() { return { 400, "The request is not one the debugging port accepts." }; }

}

std::optional<size_t> request_head_length(std::string_view data)
{
    auto end = data.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return std::nullopt;
    // The 4 takes in the CRLF of the last line and the empty line: "GET / HTTP/1.1" with its empty
    // line gives 14 + 4 = 18.
    return end + 4;
}

bool devtools_origin_allowed(std::optional<std::string_view> origin, uint16_t port)
{
    if (!origin)
        return true;
    // Browsers serialise origins in lower case; "null" (sandboxed frames, files) is nobody's page.
    auto suffix = ":" + std::to_string(port);
    // The port has to match too: with port 9222, a page served from localhost:8080 is refused.
    return *origin == "http://127.0.0.1" + suffix || *origin == "http://localhost" + suffix;
}

bool devtools_host_allowed(std::string_view host, uint16_t port)
{
    auto suffix = ":" + std::to_string(port);
    // The size test keeps the subtraction from wrapping and refuses a bare ":9222". For port 9222,
    // "localhost:9222" leaves the name "localhost", while "localhost" without a port is refused.
    if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix)
        return false;
    auto name = host.substr(0, host.size() - suffix.size());
    return name == "127.0.0.1" || equals_ignoring_case(name, "localhost");
}

DevtoolsVerdict check_devtools_request(std::string_view head, uint16_t port)
{
    // An empty optional is unequal to every size, so an unfinished head is refused here, as is one
    // with bytes after its empty line.
    if (request_head_length(head) != head.size())
        return malformed();

    // Every line of the head, the request line first, each ending in CRLF; the empty line is left off.
    auto lines = head.substr(0, head.size() - crlf.size());
    // Needs a non-empty `lines`: it then ends in CRLF, so find succeeds and remove_prefix stays in
    // range.
    auto next_line = [&lines]() {
        auto end = lines.find(crlf);
        auto line = lines.substr(0, end);
        lines.remove_prefix(end + crlf.size());
        return line;
    };

    auto request_line = next_line();
    auto first_space = request_line.find(' ');
    // With no first space, npos + 1 wraps to 0 and this search fails as well; the test below
    // covers both.
    auto second_space = request_line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos)
        return malformed();
    auto method = request_line.substr(0, first_space);
    auto target = request_line.substr(first_space + 1, second_space - first_space - 1);
    // Everything after the second space, so an extra space ends up in the version and fails the
    // exact comparison below.
    auto version = request_line.substr(second_space + 1);
    if (!is_token(method) || !is_request_target(target) || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return malformed();
    if (method != "GET" && method != "HEAD")
        return DevtoolsRefusal { 405, "The debugging port answers GET and HEAD only." };

    std::string forwarded(request_line);
    forwarded += crlf;
    int host_count = 0;
    int origin_count = 0;
    std::string_view host;
    std::optional<std::string_view> origin;
    bool connection_upgrade = false;
    bool upgrade_named = false;
    bool body = false;
    while (!lines.empty()) {
        auto line = next_line();
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return malformed();
        auto name = line.substr(0, colon);
        auto raw_value = line.substr(colon + 1);
        // A space before the colon, a folded line or a stray CR or LF: servers disagree on those.
        if (!is_token(name) || !is_field_value(raw_value))
            return malformed();
        auto value = trim_spaces_and_tabs(raw_value);

        bool hop_by_hop = false;
        if (equals_ignoring_case(name, "host")) {
            ++host_count;
            host = value;
        } else if (equals_ignoring_case(name, "origin")) {
            ++origin_count;
            origin = value;
        } else if (equals_ignoring_case(name, "connection")) {
            connection_upgrade = connection_upgrade || list_has_token(value, "upgrade");
            hop_by_hop = true;
        } else if (equals_ignoring_case(name, "keep-alive") || equals_ignoring_case(name, "proxy-connection")) {
            hop_by_hop = true;
        } else if (equals_ignoring_case(name, "upgrade")) {
            upgrade_named = !value.empty();
        } else if (equals_ignoring_case(name, "transfer-encoding")) {
            body = true;
        } else if (equals_ignoring_case(name, "content-length")) {
            // Compared as text: "0" is the one length that passes, and a later "0" does not undo
            // an earlier length.
            body = body || value != "0";
        }
        // The client's own connection headers are left out because the plain route ends with its
        // own "Connection: close".
        if (!hop_by_hop) {
            forwarded += line;
            forwarded += crlf;
        }
    }

    // `host` holds only the last value seen, so with a repeated Host the server might go by one
    // that was not checked. A missing Host is refused too, even for HTTP/1.0.
    if (host_count != 1 || body)
        return malformed();
    if (!devtools_host_allowed(host, port))
        return DevtoolsRefusal { 403, "The debugging port answers requests for 127.0.0.1 and localhost only." };
    if (origin_count > 1 || !devtools_origin_allowed(origin, port))
        return DevtoolsRefusal { 403, "The debugging port takes no requests from web pages." };

    // A handshake needs both headers, and the head goes on unchanged because the server has to see
    // the Connection line that `forwarded` dropped.
    if (connection_upgrade && upgrade_named)
        return DevtoolsPass { std::string(head), true };
    forwarded += "Connection: close\r\n\r\n";
    return DevtoolsPass { std::move(forwarded), false };
}

std::string devtools_refusal_response(DevtoolsRefusal const& refusal)
{
    std::string_view status_text;
    switch (refusal.status) {
    case 403: status_text = "Forbidden"; break;
    case 405: status_text = "Method Not Allowed"; break;
    case 408: status_text = "Request Timeout"; break;
    case 431: status_text = "Request Header Fields Too Large"; break;
    case 502: status_text = "Bad Gateway"; break;
    case 503: status_text = "Service Unavailable"; break;
    default: status_text = "Bad Request"; break;
    }
    std::string body(refusal.reason);
    body += "\n";
    std::string response = "HTTP/1.1 " + std::to_string(refusal.status) + " " + std::string(status_text) + "\r\n";
    // HTTP requires a 405 to list the methods that are allowed.
    if (refusal.status == 405)
        response += "Allow: GET, HEAD\r\n";
    response += "Content-Type: text/plain; charset=utf-8\r\n";
    response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    return response + body;
}

}

/*
 * Parses a URL one code point at a time with a state machine, building m_url and taking what a
 * relative input lacks from m_base. run() calls step(), which passes the code point at m_pointer
 * to the handler for m_state, and then moves the pointer on by one. A handler that wants the next
 * state to see the same code point therefore decrements m_pointer, and one that skips a code point
 * increments it. m_buffer collects the component being read and must be empty when the next one
 * starts, except when file_host_state hands a drive letter to path_state.
 */
#include "base/url_parser.h"

#include "base/url_encode.h"
#include "base/url_host.h"

#include <optional>

namespace tideloom {

using url_detail::EncodeSet;

namespace {

// Expects a lowercase scheme, as scheme_state stores it. A scheme without a default gives nullopt,
// which equals no port number, so port_state then keeps whatever port was written.
std::optional<uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool is_windows_drive_letter(std::u32string_view text)
{
    return text.size() == 2 && url_detail::is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text)
{
    // The cast keeps a byte above 0x7F from turning into a negative value, and then a huge code
    // point, where char is signed.
    return text.size() == 2 && url_detail::is_ascii_alpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// Only text is folded, so lower must already be lowercase: "%2E" matches "%2e", but nothing would
// match "%2E" as the second argument. The size check also keeps lower[i] in range.
bool equals_ascii_case_insensitive(std::u32string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (url_detail::ascii_lower(text[i]) != static_cast<unsigned char>(lower[i]))
            return false;
    }
    return true;
}

bool is_single_dot_segment(std::u32string_view segment)
{
    return segment == U"." || equals_ascii_case_insensitive(segment, "%2e");
}

// A dot may be written as "%2e" in either case, so such a segment climbs a level just as ".."
// does. path_state asks this before it stores a segment.
bool is_double_dot_segment(std::u32string_view segment)
{
    return segment == U".." || equals_ascii_case_insensitive(segment, ".%2e")
        || equals_ascii_case_insensitive(segment, "%2e.") || equals_ascii_case_insensitive(segment, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::u32string preprocess(std::u32string_view input)
{
    size_t begin = 0;
    size_t end = input.size();
    while (begin < end && input[begin] <= 0x20)
        ++begin;
    // Stopping at begin makes an input of nothing but blanks come out empty instead of running
    // below index 0.
    while (end > begin && input[end - 1] <= 0x20)
        --end;
    std::u32string out;
    out.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r')
            out += input[i];
    }
    return out;
}

}

// The base is held as a pointer, so it must outlive run(). All pointer arithmetic refers to the
// preprocessed input, not to the caller's text.
UrlParser::UrlParser(std::u32string input, Url const* base)
    : m_input(preprocess(input))
    , m_base(base)
{
}

Result<Url> UrlParser::run()
{
    while (true) {
        if (auto status = step(); !status)
            return fail("invalid URL: " + status.error());
        // The test comes after the step so that handlers also see the end of input, and it is
        // repeated because a handler may have stepped back from there. The cast to a signed type
        // matters: compared as unsigned, a pointer of -1 would look past the end and stop the
        // parse.
        if (m_pointer >= static_cast<long>(m_input.size()))
            break;
        ++m_pointer;
    }
    // Moving m_url out, with m_state and m_buffer left as they are, means a parser object can run
    // only once.
    return std::move(m_url);
}

Status UrlParser::step()
{
    char32_t c = m_pointer >= 0 && m_pointer < static_cast<long>(m_input.size()) ? m_input[m_pointer] : k_eof;
    switch (m_state) {
    case State::SchemeStart:
        return scheme_start_state(c);
    case State::Scheme:
        return scheme_state(c);
    case State::NoScheme:
        return no_scheme_state(c);
    case State::SpecialRelativeOrAuthority:
        return special_relative_or_authority_state(c);
    case State::PathOrAuthority:
        return path_or_authority_state(c);
    case State::Relative:
        return relative_state(c);
    case State::RelativeSlash:
        return relative_slash_state(c);
    case State::SpecialAuthoritySlashes:
        return special_authority_slashes_state(c);
    case State::SpecialAuthorityIgnoreSlashes:
        return special_authority_ignore_slashes_state(c);
    case State::Authority:
        return authority_state(c);
    case State::Host:
        return host_state(c);
    case State::Port:
        return port_state(c);
    case State::File:
        return file_state(c);
    case State::FileSlash:
        return file_slash_state(c);
    case State::FileHost:
        return file_host_state(c);
    case State::PathStart:
        return path_start_state(c);
    case State::Path:
        return path_state(c);
    case State::OpaquePath:
        return opaque_path_state(c);
    case State::Query:
        return query_state(c);
    case State::Fragment:
        return fragment_state(c);
    }
    return {};
}

bool UrlParser::remaining_starts_with(char32_t c) const
{
    // The pointer is at least -1, so the sum never goes negative. At the end of input the index is
    // out of range and the answer is false.
    auto next = static_cast<size_t>(m_pointer + 1);
    return next < m_input.size() && m_input[next] == c;
}

// Whether the input from the pointer on starts with a drive letter ("C:" or "C|") that ends there
// or before "/", "\", "?" or "#".
bool UrlParser::rest_starts_with_windows_drive_letter() const
{
    // substr throws for a start beyond the size, so the pointer must lie within 0 and the size. At
    // the end of input the rest is simply empty.
    std::u32string_view rest = std::u32string_view(m_input).substr(static_cast<size_t>(m_pointer));
    if (rest.size() < 2 || !is_windows_drive_letter(rest.substr(0, 2)))
        return false;
    return rest.size() == 2 || rest[2] == '/' || rest[2] == '\\' || rest[2] == '?' || rest[2] == '#';
}

void UrlParser::shorten_path()
{
    // A file URL keeps its drive letter: file:///C:/.. stays at C:.
    if (m_url.m_scheme == "file" && m_url.m_path.size() == 1 && is_normalized_windows_drive_letter(m_url.m_path[0]))
        return;
    // A ".." at the root is ignored: "/../a" gives the single segment "a".
    if (!m_url.m_path.empty())
        m_url.m_path.pop_back();
}

Status UrlParser::scheme_start_state(char32_t c)
{
    if (url_detail::is_ascii_alpha(c)) {
        m_buffer += url_detail::ascii_lower(c);
        m_state = State::Scheme;
    } else {
        m_state = State::NoScheme;
        --m_pointer;
    }
    return {};
}

Status UrlParser::scheme_state(char32_t c)
{
    if (url_detail::is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
        m_buffer += url_detail::ascii_lower(c);
        return {};
    }
    // The end of input also lands here, so "abc" without a colon is a relative reference.
    if (c != ':') {
        // Not a scheme after all: read the whole input again as relative.
        m_buffer.clear();
        m_state = State::NoScheme;
        // run() adds one after this step, so reading resumes at index 0. The buffer has to be
        // cleared first, or the letters gathered so far would appear twice in the first path
        // segment.
        m_pointer = -1;
        return {};
    }
    m_url.m_scheme = url_detail::utf8_encode(m_buffer);
    m_buffer.clear();
    if (m_url.m_scheme == "file") {
        m_state = State::File;
    } else if (special() && m_base && m_base->m_scheme == m_url.m_scheme) {
        m_state = State::SpecialRelativeOrAuthority;
    } else if (special()) {
        m_state = State::SpecialAuthoritySlashes;
    } else if (remaining_starts_with('/')) {
        m_state = State::PathOrAuthority;
        // Skips the slash just peeked at, so path_or_authority_state sees what follows it: another
        // slash begins an authority, anything else a path.
        ++m_pointer;
    } else {
        m_url.m_opaque_path = true;
        // opaque_path_state appends to element 0, so the one empty segment must exist before that
        // state starts.
        m_url.m_path = { "" };
        m_state = State::OpaquePath;
    }
    return {};
}

Status UrlParser::no_scheme_state(char32_t c)
{
    // A base with an opaque path, such as mailto:x, has no segments to resolve against, so only a
    // fragment can be added to it: "#f" gives mailto:x#f.
    if (!m_base || (m_base->m_opaque_path && c != '#'))
        return fail("relative URL without a base");
    if (m_base->m_opaque_path) {
        m_url.m_scheme = m_base->m_scheme;
        m_url.m_path = m_base->m_path;
        m_url.m_opaque_path = true;
        m_url.m_query = m_base->m_query;
        m_url.m_fragment = "";
        m_state = State::Fragment;
    } else {
        m_state = m_base->m_scheme == "file" ? State::File : State::Relative;
        --m_pointer;
    }
    return {};
}

Status UrlParser::special_relative_or_authority_state(char32_t c)
{
    if (c == '/' && remaining_starts_with('/')) {
        m_state = State::SpecialAuthorityIgnoreSlashes;
        ++m_pointer;
    } else {
        m_state = State::Relative;
        --m_pointer;
    }
    return {};
}

Status UrlParser::path_or_authority_state(char32_t c)
{
    if (c == '/') {
        m_state = State::Authority;
    } else {
        m_state = State::Path;
        --m_pointer;
    }
    return {};
}

Status UrlParser::relative_state(char32_t c)
{
    // Set first because special() depends on it. m_base is not null here: both routes into this
    // state have checked it.
    m_url.m_scheme = m_base->m_scheme;
    if (c == '/' || (special() && c == '\\')) {
        m_state = State::RelativeSlash;
        return {};
    }
    // At the end of input these copies are the result, so an empty reference yields the base
    // without its fragment. The branches below replace only what the reference overrides.
    m_url.m_username = m_base->m_username;
    m_url.m_password = m_base->m_password;
    m_url.m_host = m_base->m_host;
    m_url.m_port = m_base->m_port;
    m_url.m_path = m_base->m_path;
    m_url.m_query = m_base->m_query;
    if (c == '?') {
        m_url.m_query = "";
        m_state = State::Query;
    } else if (c == '#') {
        m_url.m_fragment = "";
        m_state = State::Fragment;
    } else if (c != k_eof) {
        m_url.m_query.reset();
        // Drops the base's last segment, which the reference replaces: "c" against /a/b starts
        // from the segment "a" and ends as /a/c.
        shorten_path();
        m_state = State::Path;
        --m_pointer;
    }
    return {};
}

Status UrlParser::relative_slash_state(char32_t c)
{
    if (special() && (c == '/' || c == '\\')) {
        m_state = State::SpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
        m_state = State::Authority;
    } else {
        m_url.m_username = m_base->m_username;
        m_url.m_password = m_base->m_password;
        m_url.m_host = m_base->m_host;
        m_url.m_port = m_base->m_port;
        m_state = State::Path;
        --m_pointer;
    }
    return {};
}

Status UrlParser::special_authority_slashes_state(char32_t c)
{
    m_state = State::SpecialAuthorityIgnoreSlashes;
    if (c == '/' && remaining_starts_with('/'))
        ++m_pointer;
    else
        --m_pointer;
    return {};
}

Status UrlParser::special_authority_ignore_slashes_state(char32_t c)
{
    if (c != '/' && c != '\\') {
        m_state = State::Authority;
        --m_pointer;
    }
    return {};
}

Status UrlParser::authority_state(char32_t c)
{
    if (c == '@') {
        // Everything up to the last "@" is userinfo; an earlier "@" belongs to it.
        if (m_at_sign_seen)
            m_buffer.insert(0, U"%40");
        m_at_sign_seen = true;
        // The first colon separates the name from the password, and the flag outlives this loop,
        // so later colons and text before a further "@" go to the password.
        for (char32_t code_point : m_buffer) {
            if (code_point == ':' && !m_password_token_seen) {
                m_password_token_seen = true;
                continue;
            }
            std::string& target = m_password_token_seen ? m_url.m_password : m_url.m_username;
            url_detail::append_percent_encoded(target, code_point, EncodeSet::Userinfo);
        }
        m_buffer.clear();
    } else if (c == k_eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (m_at_sign_seen && m_buffer.empty())
            return fail("credentials without a host");
        m_pointer -= static_cast<long>(m_buffer.size()) + 1;
        m_buffer.clear();
        m_state = State::Host;
    } else {
        m_buffer += c;
    }
    return {};
}

Status UrlParser::host_state(char32_t c)
{
    // Colons within brackets belong to an IPv6 address: in "[::1]:80" only the last one starts the
    // port.
    bool port_follows = c == ':' && !m_inside_brackets;
    bool host_ends = c == k_eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
    if (!port_follows && !host_ends) {
        if (c == '[')
            m_inside_brackets = true;
        if (c == ']')
            m_inside_brackets = false;
        m_buffer += c;
        return {};
    }
    // A special URL needs a host, and so does any URL with a port. Otherwise an empty host goes on
    // to parse_host.
    if (m_buffer.empty() && (port_follows || special()))
        return fail("missing host");
    TRY_ASSIGN(m_url.m_host, url_detail::parse_host(m_buffer, !special()));
    m_buffer.clear();
    if (port_follows) {
        m_state = State::Port;
    } else {
        m_state = State::PathStart;
        --m_pointer;
    }
    return {};
}

Status UrlParser::port_state(char32_t c)
{
    if (url_detail::is_ascii_digit(c)) {
        m_buffer += c;
        return {};
    }
    if (!(c == k_eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')))
        return fail("invalid port");
    if (!m_buffer.empty()) {
        uint32_t port = 0;
        for (char32_t digit : m_buffer) {
            port = port * 10 + (digit - '0');
            // Checked after each digit, so port never exceeds 655359 and cannot overflow, however
            // many digits there are. Leading zeros are harmless: "0080" is 80.
            if (port > 65535)
                return fail("port out of range");
        }
        if (default_port(m_url.m_scheme) == port)
            m_url.m_port.reset();
        else
            m_url.m_port = static_cast<uint16_t>(port);
        m_buffer.clear();
    }
    m_state = State::PathStart;
    --m_pointer;
    return {};
}

Status UrlParser::file_state(char32_t c)
{
    m_url.m_scheme = "file";
    m_url.m_host = "";
    if (c == '/' || c == '\\') {
        m_state = State::FileSlash;
        return {};
    }
    if (!m_base || m_base->m_scheme != "file") {
        m_state = State::Path;
        --m_pointer;
        return {};
    }
    // Only a file base lends its parts. As in relative_state, an input that ends here keeps all
    // three of them.
    m_url.m_host = m_base->m_host;
    m_url.m_path = m_base->m_path;
    m_url.m_query = m_base->m_query;
    if (c == '?') {
        m_url.m_query = "";
        m_state = State::Query;
    } else if (c == '#') {
        m_url.m_fragment = "";
        m_state = State::Fragment;
    } else if (c != k_eof) {
        m_url.m_query.reset();
        // A drive letter in the reference makes it absolute, so the base's path is discarded
        // instead of shortened.
        if (!rest_starts_with_windows_drive_letter())
            shorten_path();
        else
            m_url.m_path.clear();
        m_state = State::Path;
        --m_pointer;
    }
    return {};
}

Status UrlParser::file_slash_state(char32_t c)
{
    if (c == '/' || c == '\\') {
        m_state = State::FileHost;
        return {};
    }
    if (m_base && m_base->m_scheme == "file") {
        m_url.m_host = m_base->m_host;
        if (!rest_starts_with_windows_drive_letter() && !m_base->m_path.empty()
            && is_normalized_windows_drive_letter(m_base->m_path[0]))
            m_url.m_path.push_back(m_base->m_path[0]);
    }
    m_state = State::Path;
    --m_pointer;
    return {};
}

Status UrlParser::file_host_state(char32_t c)
{
    if (!(c == k_eof || c == '/' || c == '\\' || c == '?' || c == '#')) {
        m_buffer += c;
        return {};
    }
    // Every branch below needs the delimiter again, so it is given back once here.
    --m_pointer;
    if (is_windows_drive_letter(m_buffer)) {
        // file://C:/ has no host: the drive letter stays in the buffer as the first path segment.
        m_state = State::Path;
    } else if (m_buffer.empty()) {
        m_url.m_host = "";
        m_state = State::PathStart;
    } else {
        TRY_ASSIGN(auto host, url_detail::parse_host(m_buffer, !special()));
        m_url.m_host = host == "localhost" ? "" : std::move(host);
        m_buffer.clear();
        m_state = State::PathStart;
    }
    return {};
}

Status UrlParser::path_start_state(char32_t c)
{
    if (special()) {
        m_state = State::Path;
        if (c != '/' && c != '\\')
            --m_pointer;
    } else if (c == '?') {
        m_url.m_query = "";
        m_state = State::Query;
    } else if (c == '#') {
        m_url.m_fragment = "";
        m_state = State::Fragment;
    } else if (c != k_eof) {
        m_state = State::Path;
        if (c != '/')
            --m_pointer;
    }
    return {};
}

Status UrlParser::path_state(char32_t c)
{
    bool slash = c == '/' || (special() && c == '\\');
    // Code points are encoded as they enter the buffer, so the segment is complete when a
    // delimiter or the end arrives.
    if (!(c == k_eof || slash || c == '?' || c == '#')) {
        url_detail::append_percent_encoded(m_buffer, c, EncodeSet::Path);
        return {};
    }
    if (is_double_dot_segment(m_buffer)) {
        shorten_path();
        // Without a following slash the dots end the path, and an empty segment keeps its trailing
        // slash: "/a/b/.." becomes "a" and "", while "/a/../c" becomes just "c".
        if (!slash)
            m_url.m_path.emplace_back();
    } else if (is_single_dot_segment(m_buffer)) {
        if (!slash)
            m_url.m_path.emplace_back();
    } else {
        // Only the first segment of a file path can be a drive. Storing "C|" as "C:" lets
        // shorten_path recognise it later.
        if (m_url.m_scheme == "file" && m_url.m_path.empty() && is_windows_drive_letter(m_buffer))
            m_buffer[1] = ':';
        m_url.m_path.push_back(url_detail::utf8_encode(m_buffer));
    }
    m_buffer.clear();
    if (c == '?') {
        m_url.m_query = "";
        m_state = State::Query;
    } else if (c == '#') {
        m_url.m_fragment = "";
        m_state = State::Fragment;
    }
    return {};
}

Status UrlParser::opaque_path_state(char32_t c)
{
    // The reference stays valid because no branch adds or removes a segment.
    std::string& path = m_url.m_path[0];
    if (c == '?') {
        m_url.m_query = "";
        m_state = State::Query;
    } else if (c == '#') {
        m_url.m_fragment = "";
        m_state = State::Fragment;
    } else if (c == ' ') {
        // A space before the query or fragment is encoded so that it cannot end the path.
        path += remaining_starts_with('?') || remaining_starts_with('#') ? "%20" : " ";
    } else if (c != k_eof) {
        url_detail::append_percent_encoded(path, c, EncodeSet::C0Control);
    }
    return {};
}

Status UrlParser::query_state(char32_t c)
{
    // The query is encoded as a whole once it ends. Each transition into this state sets m_query
    // to an empty string first, so the dereference is valid; m_fragment follows the same rule for
    // fragment_state.
    if (c == '#' || c == k_eof) {
        *m_url.m_query += url_detail::percent_encode(m_buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        m_buffer.clear();
        if (c == '#') {
            m_url.m_fragment = "";
            m_state = State::Fragment;
        }
    } else {
        m_buffer += c;
    }
    return {};
}

Status UrlParser::fragment_state(char32_t c)
{
    if (c != k_eof)
        url_detail::append_percent_encoded(*m_url.m_fragment, c, EncodeSet::Fragment);
    return {};
}

}

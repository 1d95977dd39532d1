/*
 * Turns a Url's stored components back into text and serialises form data. parse() decodes the
 * input and leaves the rest to UrlParser; the getters then add the separators, which are not
 * stored with the components. href() is assembled from protocol(), host() and pathname(), so a
 * change to one of these changes the whole URL too.
 */
#include "base/url.h"

#include "base/url_encode.h"
#include "base/url_parser.h"

namespace tideloom {

Result<Url> Url::parse(std::string_view input, Url const* base)
{
    return UrlParser(url_detail::utf8_decode(input), base).run();
}

bool Url::is_special() const
{
    return m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss" || m_scheme == "ftp"
        || m_scheme == "file";
}

std::string Url::href() const
{
    std::string out = protocol();
    if (m_host) {
        out += "//";
        if (!m_username.empty() || !m_password.empty()) {
            out += m_username;
            if (!m_password.empty())
                out += ":" + m_password;
            out += "@";
        }
        out += host();
    } else if (!m_opaque_path && m_path.size() > 1 && m_path[0].empty()) {
        // Without "/." a path starting with an empty segment would read back as a host.
        out += "/.";
    }
    out += pathname();
    // Presence decides here, not content: a query that is present but empty still writes its "?",
    // whereas search() returns nothing for it. The fragment and hash() differ in the same way.
    out += m_query ? "?" + *m_query : "";
    out += m_fragment ? "#" + *m_fragment : "";
    return out;
}

std::string Url::protocol() const
{
    return m_scheme + ":";
}

std::string Url::host() const
{
    if (!m_host)
        return "";
    return m_port ? *m_host + ":" + std::to_string(*m_port) : *m_host;
}

std::string Url::hostname() const
{
    return m_host.value_or("");
}

std::string Url::port() const
{
    return m_port ? std::to_string(*m_port) : "";
}

std::string Url::pathname() const
{
    if (m_opaque_path)
        return m_path.empty() ? "" : m_path[0];
    std::string out;
    // A trailing slash is a last empty segment: "a" and "" give "/a/".
    for (std::string const& segment : m_path)
        out += "/" + segment;
    return out;
}

std::string Url::search() const
{
    return m_query && !m_query->empty() ? "?" + *m_query : "";
}

std::string Url::hash() const
{
    return m_fragment && !m_fragment->empty() ? "#" + *m_fragment : "";
}

std::string Url::origin() const
{
    if (m_scheme == "blob") {
        // A blob URL takes the origin of the URL in its path when that is an http(s) URL.
        auto inner = Url::parse(pathname());
        // Accepting only http and https keeps the recursion to one level, as a blob URL inside a
        // blob URL ends as "null".
        if (inner && (inner->m_scheme == "http" || inner->m_scheme == "https"))
            return inner->origin();
        return "null";
    }
    // Unlike is_special(), this list omits file, whose origin is therefore "null".
    if (m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss" || m_scheme == "ftp")
        return m_scheme + "://" + host();
    return "null";
}

std::string form_urlencode(std::string_view text)
{
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char byte : text) {
        // Unsigned, so that bytes from 0x80 up do not turn negative in the comparison and the
        // shift: 0xC3 becomes "%C3".
        auto value = static_cast<unsigned char>(byte);
        if (value == ' ') {
            out += '+';
        } else if (value < 0x80 && !url_detail::in_encode_set(value, url_detail::EncodeSet::FormUrlencoded)) {
            out += byte;
        } else {
            out += '%';
            out += k_hex[value >> 4];
            out += k_hex[value & 0x0F];
        }
    }
    return out;
}

std::string form_urlencode(std::vector<std::pair<std::string, std::string>> const& pairs)
{
    std::string out;
    for (auto const& [name, value] : pairs) {
        // Works as a test for the first pair because even an empty name and value append "=".
        if (!out.empty())
            out += '&';
        out += form_urlencode(name) + "=" + form_urlencode(value);
    }
    return out;
}

std::string percent_decode(std::string_view text) { return url_detail::percent_decode(text); }

}

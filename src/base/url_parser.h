#pragma once

// The basic URL parser's state machine. Internal: Url::parse is the way in.

#include "base/result.h"
#include "base/url.h"

#include <string>
#include <string_view>

namespace tideloom {

class UrlParser {
public:
    UrlParser(std::u32string input, Url const* base);

    Result<Url> run();

private:
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    // Each state handler reads m_input at m_pointer (k_eof past the end) and returns a failure
    // text to stop the parse, or an empty status to go on.
    Status step();
    Status scheme_start_state(char32_t c);
    Status scheme_state(char32_t c);
    Status no_scheme_state(char32_t c);
    Status special_relative_or_authority_state(char32_t c);
    Status path_or_authority_state(char32_t c);
    Status relative_state(char32_t c);
    Status relative_slash_state(char32_t c);
    Status special_authority_slashes_state(char32_t c);
    Status special_authority_ignore_slashes_state(char32_t c);
    Status authority_state(char32_t c);
    Status host_state(char32_t c);
    Status port_state(char32_t c);
    Status file_state(char32_t c);
    Status file_slash_state(char32_t c);
    Status file_host_state(char32_t c);
    Status path_start_state(char32_t c);
    Status path_state(char32_t c);
    Status opaque_path_state(char32_t c);
    Status query_state(char32_t c);
    Status fragment_state(char32_t c);

    bool remaining_starts_with(char32_t c) const;
    bool rest_starts_with_windows_drive_letter() const;
    void shorten_path();
    bool special() const { return m_url.is_special(); }

    static constexpr char32_t k_eof = 0xFFFFFFFF;

    std::u32string m_input;
    Url const* m_base;
    Url m_url;
    State m_state { State::SchemeStart };
    std::u32string m_buffer;
    long m_pointer { 0 }; // may step back to -1 when the parse starts over
    bool m_at_sign_seen { false };
    bool m_inside_brackets { false };
    bool m_password_token_seen { false };
};

}

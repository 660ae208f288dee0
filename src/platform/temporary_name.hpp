// The names of the tool's temporary files, "<prefix><process>-<number>.tmp",
// read back on every system to find the ones a killed run left behind.
#pragma once

#include <string_view>

// The process that wrote the temporary file `name`, or 0 when the name is
// not one of ours (`Char` is char on POSIX, wchar_t on Windows).
template <class Char>
unsigned long temporary_owner(std::basic_string_view<Char> name,
                              std::basic_string_view<Char> prefix) {
    constexpr Char suffix[] = {'.', 't', 'm', 'p', 0};
    const std::basic_string_view<Char> tail = suffix;
    if (name.size() <= prefix.size() + tail.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - tail.size()) != tail)
        return 0;
    name = name.substr(prefix.size(), name.size() - prefix.size() - tail.size());
    // Two runs of at most 9 digits joined by a dash.
    unsigned long owner = 0;
    std::size_t digits = 0;
    bool dash_seen = false;
    for (const Char c : name) {
        if (c == '-' && !dash_seen && digits > 0) {
            dash_seen = true;
            digits = 0;
        } else if (c >= '0' && c <= '9' && ++digits <= 9) {
            if (!dash_seen) owner = owner * 10 + static_cast<unsigned long>(c - '0');
        } else {
            return 0;
        }
    }
    return dash_seen && digits > 0 ? owner : 0;
}

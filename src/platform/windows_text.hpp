// Paths inside the program are UTF-8; the wide Windows calls take UTF-16.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <climits>
#include <string>

// The UTF-16 form of a UTF-8 path; a string that is not UTF-8 (a command
// line of a Windows older than 10 1903, in the ANSI code page) is read in the
// ANSI code page. Empty when it can't be converted, which names no file.
inline std::wstring utf16_path(const std::string& text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    for (const UINT code_page : {UINT{CP_UTF8}, UINT{CP_ACP}}) {
        const DWORD flags = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int wide_length =
            MultiByteToWideChar(code_page, flags, text.data(), length, nullptr, 0);
        if (wide_length <= 0) continue;
        std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
        if (MultiByteToWideChar(code_page, flags, text.data(), length, wide.data(), wide_length) ==
            wide_length)
            return wide;
    }
    return {};
}

// The UTF-8 form of a UTF-16 name.
inline std::string utf8_text(const std::wstring& text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int narrow_length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (narrow_length <= 0) return {};
    std::string narrow(static_cast<std::size_t>(narrow_length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), narrow_length, nullptr,
                        nullptr);
    return narrow;
}

// The absolute form of `path` ("" when the system can't make one).
inline std::wstring absolute_path(const std::wstring& path) {
    if (path.empty()) return {};
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return {};
    full.resize(length);
    return full;
}

// `path` as the classic calls accept it at any length: a path whose
// absolute form has 248 characters or more gets the "\\?\" prefix, which
// lifts the MAX_PATH limit; shorter paths stay as they are.
inline std::wstring any_length_path(const std::wstring& path) {
    constexpr std::size_t short_enough = 248;
    if (path.empty() || path.starts_with(LR"(\\?\)")) return path;
    const std::wstring full = absolute_path(path);
    if (full.size() < short_enough || full.starts_with(LR"(\\.\)")) return path;
    if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

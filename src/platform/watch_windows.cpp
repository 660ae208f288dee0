#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/failure_text.hpp"
#include "platform/watch.hpp"
#include "platform/windows_text.hpp"

namespace {

// Set by the console's handler when the player stops the program: Ctrl-C,
// Ctrl-Break, the console window closed, logging off, shutting down.
HANDLE stop_requested = nullptr;
// Set once the watcher is gone, so that a handler for a closing console can
// let the system end the program.
HANDLE watcher_gone = nullptr;
volatile LONG stops = 0;

BOOL WINAPI hold_console_stop(DWORD kind) {
    const bool first = InterlockedExchange(&stops, 1) == 0;
    if (kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT) {
        if (!first) return FALSE;  // a second one: the handler from before takes it
        SetEvent(stop_requested);
        return TRUE;
    }
    // The console closes: the system ends the program once this returns (or
    // after 5 seconds), so wait for the work in hand to finish.
    SetEvent(stop_requested);
    if (WaitForSingleObject(watcher_gone, 4000) == WAIT_OBJECT_0) return TRUE;
    return FALSE;  // still busy: the handler from before removes its temporary file
}

std::string watch_failure_text(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return "there is no such folder";
        case ERROR_DIRECTORY:
            return "it is not a folder";
        case ERROR_ACCESS_DENIED:
            return failure_text(failure::permission_denied);
        case ERROR_FILENAME_EXCED_RANGE:
            return failure_text(failure::name_too_long);
        default:
            break;
    }
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = text == nullptr ? L"" : text;
    if (text != nullptr) LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L'.'))
        wide.pop_back();
    return wide.empty() ? "error " + std::to_string(code) : utf8_text(wide);
}

// The file index of the folder open at `handle`, which tells it from any
// other folder put at its path later.
bool folder_identity(HANDLE handle, std::array<DWORD, 3>& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return false;
    identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

HANDLE open_folder(const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
}

// One folder handle with a change request outstanding on it.
struct change_request {
    HANDLE folder = INVALID_HANDLE_VALUE;
    HANDLE done = nullptr;  // set by the system when the request completes
    OVERLAPPED overlapped{};
    DWORD filter = 0;
    alignas(DWORD) std::array<std::byte, 64 * 1024> buffer{};

    ~change_request() {
        if (folder != INVALID_HANDLE_VALUE) {
            CancelIoEx(folder, &overlapped);
            DWORD ignored = 0;
            GetOverlappedResult(folder, &overlapped, &ignored, TRUE);
            CloseHandle(folder);
        }
        if (done != nullptr) CloseHandle(done);
    }
    bool start() {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = done;
        return ReadDirectoryChangesW(folder, buffer.data(), static_cast<DWORD>(buffer.size()),
                                     FALSE, filter, nullptr, &overlapped, nullptr) != 0;
    }
};

// A watched folder: its own changes, and its parent's list of folders, which
// shows the folder being renamed (the folder itself reports no such thing).
struct watched_folder {
    std::wstring path;
    std::array<DWORD, 3> identity{};
    change_request files;
    std::unique_ptr<change_request> parent;

    // True while the folder it was opened as still is at its path.
    bool still_there() const {
        const HANDLE now = open_folder(path);
        if (now == INVALID_HANDLE_VALUE) return false;
        std::array<DWORD, 3> now_identity{};
        const bool same = folder_identity(now, now_identity) && now_identity == identity;
        CloseHandle(now);
        return same;
    }
};

// The folder that holds `path`, or "" for the top of a drive.
std::wstring parent_of(const std::wstring& full) {
    std::wstring path = full;
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    const std::size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut + 1 >= path.size()) return {};
    return path.substr(0, cut + 1);
}

void note(std::vector<folder_change>& changes, folder_change change) {
    const auto known = std::find_if(changes.begin(), changes.end(), [&](const folder_change& c) {
        return c.folder == change.folder && c.name == change.name;
    });
    if (known == changes.end()) {
        changes.push_back(std::move(change));
    } else {
        known->removed = change.removed;
    }
}

// Reads the records of a completed request into `changes`; true when one
// of them was wanted.
bool read_records(const change_request& request, DWORD size, std::size_t folder,
                  const std::function<bool(std::string_view)>& wanted,
                  std::vector<folder_change>& changes) {
    if (size == 0) {  // more changed than the buffer held: which is not known
        note(changes, {folder, {}, false});
        return true;
    }
    bool any = false;
    for (std::size_t at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= size;) {
        FILE_NOTIFY_INFORMATION record;
        std::memcpy(&record, request.buffer.data() + at, sizeof record);
        const std::size_t name_at = at + offsetof(FILE_NOTIFY_INFORMATION, FileName);
        const std::size_t name_length = record.FileNameLength / sizeof(wchar_t);
        if (name_at + record.FileNameLength > size) break;
        std::wstring wide(name_length, L'\0');
        std::memcpy(wide.data(), request.buffer.data() + name_at, record.FileNameLength);
        const std::string name = utf8_text(wide);
        if (!name.empty() && wanted(name)) {
            note(changes, {folder, name,
                           record.Action == FILE_ACTION_REMOVED ||
                               record.Action == FILE_ACTION_RENAMED_OLD_NAME});
            any = true;
        }
        if (record.NextEntryOffset == 0) break;
        at += record.NextEntryOffset;
    }
    return any;
}

}  // namespace

struct folder_watcher::state {
    std::vector<std::unique_ptr<watched_folder>> folders;
};

folder_watcher::folder_watcher() : state_(std::make_unique<state>()) {
    stop_requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    watcher_gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    InterlockedExchange(&stops, 0);
    // Called before the handler guard_interruptions set: the last one set
    // is asked first.
    SetConsoleCtrlHandler(hold_console_stop, TRUE);
}

folder_watcher::~folder_watcher() {
    state_->folders.clear();
    SetEvent(watcher_gone);
    // A handler still waiting for it returns now; the events stay, since it
    // may read them until the program ends.
    SetConsoleCtrlHandler(hold_console_stop, FALSE);
}

bool folder_watcher::add(const std::string& path, std::string& error) {
    auto folder = std::make_unique<watched_folder>();
    folder->path = any_length_path(utf16_path(path));
    folder->files.folder = open_folder(folder->path);
    if (folder->files.folder == INVALID_HANDLE_VALUE) {
        error = watch_failure_text(GetLastError());
        return false;
    }
    if (!folder_identity(folder->files.folder, folder->identity)) {
        error = watch_failure_text(ERROR_DIRECTORY);
        return false;
    }
    folder->files.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    folder->files.filter =
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
    if (folder->files.done == nullptr || !folder->files.start()) {
        error = watch_failure_text(GetLastError());
        return false;
    }
    const std::wstring parent = parent_of(absolute_path(folder->path));
    if (!parent.empty()) {
        auto request = std::make_unique<change_request>();
        request->folder = open_folder(parent);
        request->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        request->filter = FILE_NOTIFY_CHANGE_DIR_NAME;
        // Without it a rename of the folder goes unseen until its next change.
        if (request->folder != INVALID_HANDLE_VALUE && request->done != nullptr && request->start())
            folder->parent = std::move(request);
    }
    state_->folders.push_back(std::move(folder));
    return true;
}

watch_event folder_watcher::next(const std::function<bool(std::string_view)>& wanted,
                                 std::chrono::milliseconds settle,
                                 std::vector<folder_change>& changes, std::size_t& which,
                                 std::string& error) {
    using clock = std::chrono::steady_clock;
    changes.clear();
    bool settling = false;
    clock::time_point quiet_at{};
    for (;;) {
        // The stop first, then each folder's request and its parent's.
        std::vector<HANDLE> waits{stop_requested};
        std::vector<std::pair<std::size_t, change_request*>> requests;
        for (std::size_t i = 0; i < state_->folders.size(); ++i) {
            watched_folder& folder = *state_->folders[i];
            requests.emplace_back(i, &folder.files);
            if (folder.parent) requests.emplace_back(i, folder.parent.get());
        }
        for (const auto& request : requests) waits.push_back(request.second->done);
        DWORD timeout = INFINITE;
        if (settling) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(quiet_at - clock::now()).count();
            timeout = static_cast<DWORD>(std::clamp<decltype(left)>(left, 0, 60'000));
        }
        const DWORD woken =
            WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
        if (woken == WAIT_OBJECT_0) return watch_event::interrupted;
        if (woken == WAIT_TIMEOUT) {
            if (settling && clock::now() >= quiet_at) return watch_event::changes;
            continue;
        }
        if (woken == WAIT_FAILED || woken < WAIT_OBJECT_0 + 1 ||
            woken >= WAIT_OBJECT_0 + waits.size()) {
            error = watch_failure_text(GetLastError());
            return watch_event::failed;
        }
        const auto [index, request] = requests[woken - WAIT_OBJECT_0 - 1];
        watched_folder& folder = *state_->folders[index];
        DWORD size = 0;
        const bool completed =
            GetOverlappedResult(request->folder, &request->overlapped, &size, FALSE) != 0;
        ResetEvent(request->done);
        const bool wanted_change = completed && request == &folder.files &&
                                   read_records(*request, size, index, wanted, changes);
        if (!folder.still_there()) {
            which = index;
            return watch_event::folder_gone;
        }
        if (!request->start()) {
            if (request != &folder.files) {
                folder.parent.reset();  // the parent went: the folder's own errors still tell
            } else {
                error = watch_failure_text(GetLastError());
                return watch_event::failed;
            }
        }
        if (wanted_change) {
            settling = true;
            quiet_at = clock::now() + settle;
        }
    }
}

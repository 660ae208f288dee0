/*
 * Waits in one poll() on two descriptors: an inotify instance that reports file changes and a pipe
 * that the signal handler writes to. The constructor opens both, add() registers folders, and
 * next() alternates between sleeping and draining events through read_events(), which merges them
 * with note(), until no wanted change has come for the settle time. The handlers, the pipe and the
 * interruption flag are globals, since a signal handler is passed no object, so only one
 * folder_watcher may live at a time.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "platform/failure_text.hpp"
#include "platform/watch.hpp"

namespace {

// The interruptions the watcher holds, and what was set for each before it.
constexpr std::array<int, 3> held_signals = {SIGINT, SIGTERM, SIGHUP};
// An entry counts only where handler_installed is true at the same index.
struct sigaction handler_before[held_signals.size()];
bool handler_installed[held_signals.size()] = {};

// The self-pipe: the handler writes a byte, next() sleeps on the other end.
// A byte once written stays, so every later next() reports it too.
int interruption_pipe[2] = {-1, -1};
volatile sig_atomic_t interruptions = 0;

// Only async-signal-safe calls may stand here. The flag counts the three signals together: SIGINT
// followed by SIGTERM puts back the earlier handler of SIGTERM alone and raises it.
extern "C" void hold_interruption(int signal_number) {
    if (interruptions == 0) {
        interruptions = 1;
        // write() may change errno, which the interrupted code may be just about to read.
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(interruption_pipe[1], &byte, 1);
        errno = saved;
        return;
    }
    // A second one while the work goes on: the handler from before takes
    // it (it runs once this one returns, the signal being blocked until then).
    for (std::size_t i = 0; i < held_signals.size(); ++i) {
        if (held_signals[i] == signal_number && handler_installed[i])
            ::sigaction(signal_number, &handler_before[i], nullptr);
    }
    ::raise(signal_number);
}

void hold_interruptions() {
    // Without the pipe no handler goes in, so the signals act as before, and both ends stay -1,
    // which poll() skips. Non-blocking, so that the handler can't hang in write().
    if (::pipe2(interruption_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    for (std::size_t i = 0; i < held_signals.size(); ++i) {
        struct sigaction before {};
        if (::sigaction(held_signals[i], nullptr, &before) != 0 || before.sa_handler == SIG_IGN)
            continue;  // started to ignore it (nohup, a background job): keep it so
        struct sigaction action {};
        action.sa_handler = hold_interruption;
        action.sa_flags = SA_RESTART;  // the work it interrupts goes on undisturbed
        sigemptyset(&action.sa_mask);
        // Blocks the other held signals while the handler runs, so that none cuts in between its
        // test of the flag and setting it.
        for (const int other : held_signals) sigaddset(&action.sa_mask, other);
        handler_before[i] = before;
        handler_installed[i] = ::sigaction(held_signals[i], &action, nullptr) == 0;
    }
}

// The handlers go back before the pipe closes; otherwise a late signal could write to a closed
// descriptor, or to one reused for another file.
void release_interruptions() {
    for (std::size_t i = 0; i < held_signals.size(); ++i) {
        if (handler_installed[i]) ::sigaction(held_signals[i], &handler_before[i], nullptr);
        handler_installed[i] = false;
    }
    for (int& end : interruption_pipe) {
        if (end >= 0) ::close(end);
        end = -1;
    }
    interruptions = 0;
}

std::string watch_failure_text(int why) {
    switch (why) {
        case ENOENT:
            return "there is no such folder";
        case ENOTDIR:
            return "it is not a folder";
        case EACCES:
            return failure_text(failure::permission_denied);
        case ENAMETOOLONG:
            return failure_text(failure::name_too_long);
        case ENOSPC:
            return "the system watches as many folders as it allows (fs.inotify.max_user_watches)";
        default:
            return std::strerror(why);
    }
}

// IN_CREATE is needed for names that appear without a write, such as a hard link. A newly written
// file raises both it and IN_CLOSE_WRITE, which note() merges.
constexpr std::uint32_t file_events =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE;
// The kernel sends IN_UNMOUNT and IN_IGNORED unasked, so add() requests only the other two.
constexpr std::uint32_t folder_end_events = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

}  // namespace

struct folder_watcher::state {
    int inotify = -1;
    // The index here is the folder number given in folder_change and `which`, so entries must keep
    // their order.
    std::vector<int> watches;  // the watch of each folder, in the order added
};

folder_watcher::folder_watcher() : state_(std::make_unique<state>()) {
    state_->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    hold_interruptions();
}

folder_watcher::~folder_watcher() {
    if (state_->inotify >= 0) ::close(state_->inotify);
    release_interruptions();
}

bool folder_watcher::add(const std::string& path, std::string& error) {
    if (state_->inotify < 0) {
        error = std::strerror(errno);
        return false;
    }
    // IN_ONLYDIR makes a plain file fail with ENOTDIR instead of being watched.
    const int watch = ::inotify_add_watch(state_->inotify, path.c_str(),
                                          file_events | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (watch < 0) {
        error = watch_failure_text(errno);
        return false;
    }
    state_->watches.push_back(watch);
    return true;
}

namespace {

// Notes `change` in `changes`, where each file stands once with its last change.
void note(std::vector<folder_change>& changes, folder_change change) {
    const auto known = std::find_if(changes.begin(), changes.end(), [&](const folder_change& c) {
        return c.folder == change.folder && c.name == change.name;
    });
    if (known == changes.end()) {
        changes.push_back(std::move(change));
    } else {
        // A file deleted and then saved again keeps its one entry, with `removed` back to false.
        known->removed = change.removed;
    }
}

enum class read_outcome { nothing_wanted, wanted, folder_gone, failed };

// Reads every event waiting on `inotify`; the wanted changes go to `changes`.
read_outcome read_events(int inotify, const std::vector<int>& watches,
                         const std::function<bool(std::string_view)>& wanted,
                         std::vector<folder_change>& changes, std::size_t& which,
                         std::string& error) {
    read_outcome outcome = read_outcome::nothing_wanted;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(inotify, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            // The descriptor is non-blocking, so this is the normal way out: the queue is empty.
            if (errno == EAGAIN) return outcome;
            error = std::strerror(errno);
            return read_outcome::failed;
        }
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            // Each event is a header followed by `len` bytes of null-padded name. With a 16-byte
            // header and "a.txt" padded to 16, `at` moves on by 32.
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + static_cast<ssize_t>(sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            // Must come before the lookup: an overflow event carries the watch -1, which would be
            // skipped there.
            if (event.mask & IN_Q_OVERFLOW) {
                // The system lost count: some files changed, which is not known.
                note(changes, {0, {}, false});
                outcome = read_outcome::wanted;
                continue;
            }
            const auto watch = std::find(watches.begin(), watches.end(), event.wd);
            if (watch == watches.end()) continue;
            if (event.mask & folder_end_events) {
                which = static_cast<std::size_t>(watch - watches.begin());
                return read_outcome::folder_gone;
            }
            // Without a name the event concerns the watched folder itself; IN_ISDIR marks a
            // subfolder.
            if (event.len == 0 || (event.mask & IN_ISDIR) || !wanted(name)) continue;
            note(changes, {static_cast<std::size_t>(watch - watches.begin()), name,
                           (event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0});
            outcome = read_outcome::wanted;
        }
    }
}

}  // namespace

watch_event folder_watcher::next(const std::function<bool(std::string_view)>& wanted,
                                 std::chrono::milliseconds settle,
                                 std::vector<folder_change>& changes, std::size_t& which,
                                 std::string& error) {
    using clock = std::chrono::steady_clock;
    changes.clear();
    bool settling = false;
    clock::time_point quiet_at{};
    for (;;) {
        int timeout = -1;  // nothing changed yet: sleep until something does
        if (settling) {
            // Rounded up, since 0.4 ms cut to 0 would make poll() spin until the deadline. The
            // clamp keeps a passed deadline from turning negative, which would mean sleeping
            // without end.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(quiet_at - clock::now()).count();
            timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
        }
        pollfd waits[2] = {{interruption_pipe[0], POLLIN, 0}, {state_->inotify, POLLIN, 0}};
        const int ready = ::poll(waits, 2, timeout);
        if (ready < 0) {
            // SA_RESTART doesn't cover poll(): a held signal ends it with EINTR, and the next
            // round finds the byte in the pipe.
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return watch_event::failed;
        }
        // Tested first, so an interruption wins over changes that arrive with it.
        if (waits[0].revents != 0) return watch_event::interrupted;
        if (waits[1].revents != 0) {
            switch (read_events(state_->inotify, state_->watches, wanted, changes, which, error)) {
                case read_outcome::nothing_wanted:
                    break;
                case read_outcome::wanted:
                    settling = true;
                    // Only wanted changes push the deadline back: with a settle of 200 ms and
                    // changes at 0 and 150 ms, it falls at 350 ms, whatever unwanted files do
                    // meanwhile.
                    quiet_at = clock::now() + settle;
                    break;
                case read_outcome::folder_gone:
                    return watch_event::folder_gone;
                case read_outcome::failed:
                    return watch_event::failed;
            }
            continue;
        }
        // The time is checked again because a sleep is capped at 60 s: a settle of 90 s takes two
        // rounds.
        if (settling && clock::now() >= quiet_at) return watch_event::changes;
    }
}

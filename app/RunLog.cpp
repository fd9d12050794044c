#include "app/RunLog.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <thread>

#include "sync/OwningLock.h"

namespace corvane::app {

text::Text StartupLogEntry(const text::Text& intervalText) {
    static const text::Text head = text::Utf8ToGbk("\r\n程序会自动 ");
    static const text::Text tail = text::Utf8ToGbk(" 分钟,自动运行更新 IP 一次\r\n");
    return head + intervalText + tail + text::Text(kLogBanner);
}

namespace {

// The standard-output writer. Never destroyed: entries may still be handed
// over while the process runs its exit handlers.
class EchoWriter {
public:
    static EchoWriter& Instance() {
        static EchoWriter* writer = new EchoWriter;
        return *writer;
    }

    void Push(std::string lines) {
        bool direct = false;
        {
            auto state = state_.Acquire();
            // Written here when nothing waits before it and the write cannot
            // block: the writer thread then sleeps through the entry.
            if (!state->writing && state->queue.empty() && state->dropped == 0 &&
                WritesWithoutWaiting(lines.size())) {
                state->writing = true;
                ++state->handedOver;
                direct = true;
            } else {
                if (!state->started) {
                    state->started = true;
                    std::thread([this] { Run(); }).detach();
                }
                if (state->queue.size() >= kEchoQueueEntries) {
                    ++state->dropped;
                    return;
                }
                if (state->dropped > 0) {  // the line goes where the dropped entries were
                    state->queue.push_back(EchoDroppedLine(state->dropped));
                    ++state->handedOver;
                    state->dropped = 0;
                }
                state->queue.push_back(std::move(lines));
                ++state->handedOver;
            }
        }
        if (direct) {
            WriteAll(lines);
            auto state = state_.Acquire();
            state->writing = false;
            ++state->written;
        }
        changed_.notify_all();
    }

    bool Flush(std::chrono::milliseconds timeout) {
        auto state = state_.Acquire();
        const std::uint64_t target = state->handedOver;
        return state.WaitFor(changed_, timeout, [target](const State& s) {
            return s.written >= target && s.dropped == 0;
        });
    }

private:
    struct State {
        std::deque<std::string> queue;
        std::size_t dropped = 0;
        std::uint64_t handedOver = 0;
        std::uint64_t written = 0;
        bool writing = false;  // an entry is being written, by whichever thread
        bool started = false;
    };

    // The writer thread; the writing itself is done without the lock.
    void Run() {
        for (;;) {
            std::string lines;
            {
                auto state = state_.Acquire();
                state.Wait(changed_, [](const State& s) {
                    return !s.writing && (!s.queue.empty() || s.dropped > 0);
                });
                if (!state->queue.empty()) {
                    lines = std::move(state->queue.front());
                    state->queue.pop_front();
                } else {  // drained: say what was dropped meanwhile
                    lines = EchoDroppedLine(state->dropped);
                    state->dropped = 0;
                    ++state->handedOver;
                }
                state->writing = true;
            }
            WriteAll(lines);
            {
                auto state = state_.Acquire();
                state->writing = false;
                ++state->written;
            }
            changed_.notify_all();
        }
    }

    // A pipe or a socket (the journal's) that has room for `size` bytes now
    // takes them without blocking. Anything else is left to the writer
    // thread: a terminal stopped by its user, or a file whose device is slow,
    // may hold a write however much room it reports.
    static bool WritesWithoutWaiting(std::size_t size) {
        static const bool stream = [] {
            struct stat out {};
            return ::fstat(STDOUT_FILENO, &out) == 0 &&
                   (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode));
        }();
        if (!stream || size > PIPE_BUF) return false;
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        return ::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0 &&
               (out.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    }

    static void WriteAll(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(STDOUT_FILENO, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // closed or broken: the entry is lost, the program goes on
            done += static_cast<std::size_t>(n);
        }
    }

    sync::OwningLock<State> state_;
    std::condition_variable changed_;
};

}  // namespace

std::string EchoDroppedLine(std::size_t dropped) {
    return "--- 标准输出读取过慢, 略去 " + std::to_string(dropped) + " 条日志 ---\n";
}

text::Text StampLogEntry(const text::Text& entry, std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    const std::size_t size = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    std::size_t first = 0;
    while (first < entry.size() && (entry[first] == '\r' || entry[first] == '\n')) ++first;
    text::Text stamped = entry;
    stamped.insert(first, stamp, size);
    return stamped;
}

bool StandardOutputIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) != 0) return false;
    return out.st_dev == device && out.st_ino == inode;
}

namespace {

bool IsStamp(std::string_view s) {
    if (s.size() < kLogStampSize) return false;
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd ";
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        if (kShape[i] == 'd' ? !digit : s[i] != kShape[i]) return false;
    }
    return true;
}

}  // namespace

std::string EchoLines(const text::Text& entry, bool journal) {
    std::string out = text::GbkToUtf8(entry);
    std::string lines;
    lines.reserve(out.size() + 1);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
        lines += out[i];
    }
    while (!lines.empty() && (lines.front() == '\n' || lines.front() == '\r')) lines.erase(0, 1);
    while (!lines.empty() && (lines.back() == '\n' || lines.back() == '\r')) lines.pop_back();
    lines += '\n';
    if (!journal) return lines;
    // The journal stamps each line itself, and takes "<3>" as its priority.
    if (IsStamp(lines)) lines.erase(0, kLogStampSize);
    static constexpr std::string_view kFailure = "\u00D7";
    std::string marked;
    for (std::size_t begin = 0; begin < lines.size();) {
        const std::size_t end = lines.find('\n', begin) + 1;
        const std::string_view line(lines.data() + begin, end - begin);
        if (line.starts_with(kFailure)) marked += "<3>";
        marked += line;
        begin = end;
    }
    return marked;
}

void EchoLogEntry(const text::Text& entry) {
    static const bool journal = StandardOutputIsJournal();
    EchoWriter::Instance().Push(EchoLines(entry, journal));
}

bool FlushLogEcho(std::chrono::milliseconds timeout) {
    return EchoWriter::Instance().Flush(timeout);
}

}  // namespace corvane::app

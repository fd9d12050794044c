#pragma once

// Sends the records' events to the webhook: one JSON POST per event, on a
// thread and an HTTP client of its own, so that a webhook that stalls or
// fails never holds a pass up. Each send is bounded (kSendBound, then up to
// kRetries more tries); a webhook that keeps failing is logged once, when it
// starts to, and again only after it has worked in between. At the program's
// end the events already queued are still sent, within a bound (Drain).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "notify/RecordEvents.h"
#include "sync/OwningLock.h"

namespace corvane::http {
class Requester;
}

namespace corvane::notify {

struct SendBounds {
    std::chrono::milliseconds perTry{10000};
    int retries = 2;
    std::chrono::milliseconds pause{1000};  // between tries
};

// The event's JSON body: event, domain, host, type, address, previous,
// reason, time, hostname (UTF-8; a text that is empty is null).
std::string EventJson(const RecordEvent& event, const std::string& hostname);

// "× 通知失败 -> cause: detail" (GBK, with its line end).
Text WebhookFailedLogEntry(const Text& cause, const Text& detail);

// The webhook as a log line may name it: scheme, host and port only. The
// user information, path and query are left out, as any of them may hold
// the receiver's token.
std::string WebhookOrigin(const std::string& url);

class WebhookSender {
public:
    // `log` gets the failure entries, on the sender's thread.
    explicit WebhookSender(std::function<void(const Text& entry)> log, SendBounds bounds = {});
    ~WebhookSender();
    WebhookSender(const WebhookSender&) = delete;
    WebhookSender& operator=(const WebhookSender&) = delete;

    // Queues `events` for `url` and returns at once. Beyond kQueueLimit
    // waiting events the oldest are dropped.
    void Send(const std::string& url, const std::vector<RecordEvent>& events);
    static constexpr std::size_t kQueueLimit = 100;

    // Ends the send in flight, drops the waiting ones and waits for the
    // thread. Nothing is sent afterwards.
    void Stop();

    // For the program's end: takes no new event and lets the queued ones be
    // sent, a failure logged as usual (a retry whose pause would pass the
    // bound is not made), for up to `bound` or one try's bound, whichever is
    // shorter; then stops as Stop does. What was still waiting or in flight
    // by then is given up and named in one log entry. Returns how many
    // events were given up.
    std::size_t Drain(std::chrono::milliseconds bound);

    // Waits up to `timeout` until nothing waits or is being sent (tests).
    bool WaitIdle(std::chrono::milliseconds timeout);

private:
    struct Job {
        std::string url;
        std::string body;
        Text what;  // "changed home.example.com A", for a log line (GBK)
    };
    void Run();
    // Empty when delivered, else why not (the last try's failure, GBK).
    Text Deliver(http::Requester& requests, const Job& job, Text& cause);

    std::function<void(const Text&)> log_;
    SendBounds bounds_;
    std::string hostname_;
    struct State {
        std::deque<Job> queue;
        bool sending = false;
        bool stopped = false;
        bool draining = false;  // Drain runs until drainBy
        std::chrono::steady_clock::time_point drainBy;
        std::vector<Job> givenUp;             // by Stop: waiting, or cut short in flight
        bool failing = false;                 // the last send failed (and was logged)
        http::Requester* requests = nullptr;  // while the thread runs; Abort only
        std::thread thread;
    };
    sync::OwningLock<State> state_;
    std::condition_variable changed_;
};

}  // namespace corvane::notify

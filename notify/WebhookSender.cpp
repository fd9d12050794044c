/*
 * Queues record events as JSON POSTs to a webhook and sends them one at a time on a worker thread.
 * Send appends jobs under the state lock and starts the thread on first use. Run takes each job,
 * calls Deliver, which retries with pauses, and logs only when sending turns from working to
 * failing. Stop aborts the in-flight request through the Requester pointer that Run publishes,
 * moves queued jobs to givenUp and joins the thread. Drain waits a bounded time for the queue to
 * empty, then stops and logs one entry for everything given up.
 */
#include "notify/WebhookSender.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "http/Requester.h"
#include "settings/AddressSource.h"
#include "settings/Records.h"
#include "status/JsonText.h"
#include "update/FailureText.h"

namespace corvane::notify {
namespace {

// An answer beyond this is not read: a webhook answers a line or nothing.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

std::string Hostname() {
    char name[256] = {};
    // Passing one byte less than the zeroed buffer keeps the name terminated even if it is
    // truncated.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

Text Gbk(std::string_view utf8) { return text::Utf8ToGbk(utf8); }

// Why a try failed, in words.
Text CauseOf(http::ErrorKind kind) {
    // Kinds without their own text fall through to the general text after the switch.
    switch (kind) {
        case http::ErrorKind::kHttpStatus:
            return Gbk("webhook 返回了错误");
        case http::ErrorKind::kNameNotResolved:
            return Gbk("无法解析 webhook 的域名");
        case http::ErrorKind::kTls:
            return Gbk("与 webhook 的加密连接失败");
        case http::ErrorKind::kTimedOut:
            return Gbk("webhook 应答超时");
        case http::ErrorKind::kRefused:
            return Gbk("无法连接到 webhook");
        case http::ErrorKind::kBadUrl:
        case http::ErrorKind::kTooLong:
        case http::ErrorKind::kCutShort:
        case http::ErrorKind::kAborted:
        case http::ErrorKind::kOther:
            break;
    }
    return Gbk("发送通知失败");
}

// "changed home.example.com A" (GBK).
Text EventWhat(const RecordEvent& event) {
    return EventName(event.kind) + " " +
           settings::FullName({event.domain, event.host, event.type, {}}) + " " + event.type;
}

// "× 通知失败 -> 程序退出, 放弃了 N 个未送出的通知: http://host:port: changed
// home.example.com A, ..." (GBK, cut as every failure's detail is).
Text GivenUpLogEntry(const std::vector<std::string>& origins, const std::vector<Text>& whats) {
    Text detail;
    // Each distinct origin is followed by ": ", then all event descriptions follow, separated by
    // commas.
    for (const std::string& origin : origins) detail += text::SystemTextToText(origin) + ": ";
    for (std::size_t i = 0; i < whats.size(); ++i) {
        if (i > 0) detail += ", ";
        detail += whats[i];
    }
    return WebhookFailedLogEntry(
        Gbk("程序退出, 放弃了 " + std::to_string(whats.size()) + " 个未送出的通知"), detail);
}

}  // namespace

std::string WebhookOrigin(const std::string& url) { return settings::OriginOf(url); }

std::string EventJson(const RecordEvent& event, const std::string& hostname) {
    std::string out = "{";
    // The lambda writes "name": value with the value escaped, and leaves out the separator after
    // the last member. GBK fields are converted to UTF-8 first; hostname goes in as is.
    const auto member = [&out](std::string_view name, const std::string& value, bool last) {
        out += '"';
        out += name;
        out += "\": ";
        status::AppendJsonText(out, value);
        if (!last) out += ", ";
    };
    member("event", EventName(event.kind), false);
    member("domain", text::GbkToUtf8(event.domain), false);
    member("host", text::GbkToUtf8(event.host), false);
    member("type", text::GbkToUtf8(event.type), false);
    member("address", text::GbkToUtf8(event.address), false);
    member("previous", text::GbkToUtf8(event.previous), false);
    member("reason", text::GbkToUtf8(event.reason), false);
    member("time", text::GbkToUtf8(settings::SetTimeText(event.time)), false);
    member("hostname", hostname, true);
    out += "}";
    return out;
}

Text WebhookFailedLogEntry(const Text& cause, const Text& detail) {
    return Gbk("\u00D7 通知失败 -> ") + update::CauseWithDetail(cause, detail) + "\r\n";
}

WebhookSender::WebhookSender(std::function<void(const Text& entry)> log, SendBounds bounds)
    : log_(std::move(log)), bounds_(bounds), hostname_(Hostname()) {}

WebhookSender::~WebhookSender() { Stop(); }

void WebhookSender::Send(const std::string& url, const std::vector<RecordEvent>& events) {
    // Nothing is queued and no thread starts for an empty URL or no events.
    if (url.empty() || events.empty()) return;
    auto state = state_.Acquire();
    // Once Stop or Drain has begun, new events are dropped.
    if (state->stopped || state->draining) return;
    for (const RecordEvent& event : events) {
        // The queue stays within kQueueLimit by dropping the oldest job first.
        if (state->queue.size() >= kQueueLimit) state->queue.pop_front();
        state->queue.push_back({url, EventJson(event, hostname_), EventWhat(event)});
    }
    if (!state->thread.joinable()) state->thread = std::thread([this] { Run(); });
    changed_.notify_all();
}

void WebhookSender::Stop() {
    std::thread thread;
    {
        auto state = state_.Acquire();
        state->stopped = true;
        // Queued jobs keep their order in givenUp so that Drain can report them.
        std::move(state->queue.begin(), state->queue.end(), std::back_inserter(state->givenUp));
        state->queue.clear();
        // Run clears this pointer under the lock before its Requester is destroyed, so it is valid
        // whenever it is non-null here.
        if (state->requests != nullptr) state->requests->Abort();
        // The join happens outside the lock, because Run needs the lock to finish.
        thread = std::move(state->thread);
        changed_.notify_all();
    }
    if (thread.joinable()) thread.join();
}

std::size_t WebhookSender::Drain(std::chrono::milliseconds bound) {
    {
        auto state = state_.Acquire();
        if (state->stopped) return 0;
        state->draining = true;
        // The wait is capped by perTry: for example, a bound of 5 s with a perTry of 2 s waits at
        // most 2 s. Its result is ignored, since Stop follows either way.
        state->drainBy = std::chrono::steady_clock::now() + std::min(bound, bounds_.perTry);
        static_cast<void>(state.WaitUntil(changed_, state->drainBy, [](const State& s) {
            return s.queue.empty() && !s.sending;
        }));
    }
    Stop();
    // This is read after Stop has joined the thread, so a job Run gave up last is included.
    std::vector<Job> givenUp = std::move(state_.Acquire()->givenUp);
    if (givenUp.empty()) return 0;
    std::vector<std::string> origins;
    std::vector<Text> whats;
    for (const Job& job : givenUp) {
        const std::string origin = WebhookOrigin(job.url);
        // Origins are deduplicated in first-seen order; every job's description is kept.
        if (std::find(origins.begin(), origins.end(), origin) == origins.end()) {
            origins.push_back(origin);
        }
        whats.push_back(job.what);
    }
    log_(GivenUpLogEntry(origins, whats));
    return givenUp.size();
}

bool WebhookSender::WaitIdle(std::chrono::milliseconds timeout) {
    return state_.Acquire().WaitFor(changed_, timeout,
                                    [](const State& s) { return s.queue.empty() && !s.sending; });
}

void WebhookSender::Run() {
    http::Requester requests;
    // Publishing the pointer lets Stop abort a request in flight.
    state_.Acquire()->requests = &requests;
    for (;;) {
        Job job;
        {
            auto state = state_.Acquire();
            state.Wait(changed_, [](const State& s) { return s.stopped || !s.queue.empty(); });
            if (state->stopped) break;
            job = std::move(state->queue.front());
            state->queue.pop_front();
            // `sending` keeps WaitIdle and Drain waiting while a taken job is still out.
            state->sending = true;
        }
        Text cause;
        const Text failure = Deliver(requests, job, cause);
        const bool failed = !failure.empty() || !cause.empty();
        bool tell;
        {
            auto state = state_.Acquire();
            state->sending = false;
            if (state->stopped) {
                // Cut short by Stop, or failed at the same moment: given up,
                // before the events that waited behind it.
                if (failed) state->givenUp.insert(state->givenUp.begin(), std::move(job));
                break;
            }
            // Only the first failure after a success is logged; a success clears `failing`, so the
            // next failure is logged again.
            tell = failed && !state->failing;
            state->failing = failed;
        }
        if (tell) log_(WebhookFailedLogEntry(cause, failure));
        changed_.notify_all();
    }
    // The pointer is cleared before `requests` goes out of scope, so Stop never aborts a destroyed
    // Requester.
    state_.Acquire()->requests = nullptr;
    changed_.notify_all();
}

Text WebhookSender::Deliver(http::Requester& requests, const Job& job, Text& cause) {
    http::Request request;
    request.verb = "POST";
    // A user name and password in the URL go as Basic authentication, as
    // other HTTP clients send them; libcurl never puts them in the request.
    request.url = settings::WithoutCredentials(job.url);
    if (const auto credentials = settings::CredentialsOf(job.url)) {
        request.basicAuth = {credentials->user, credentials->password};
    }
    request.headers = {{"Content-Type", "application/json"}};
    request.body = job.body;
    request.deadline = bounds_.perTry;
    request.maxBodyBytes = kMaxAnswerBytes;
    std::string failure;
    http::ErrorKind kind = http::ErrorKind::kOther;
    // retries + 1 tries in all: for example, retries 2 gives 3 tries.
    for (int attempt = 0; attempt <= bounds_.retries; ++attempt) {
        if (attempt > 0) {
            auto state = state_.Acquire();
            // At the program's end a retry that could not finish in time is
            // not begun: the failure so far is the send's.
            if (state->draining &&
                std::chrono::steady_clock::now() + bounds_.pause >= state->drainBy) {
                break;
            }
            // Waiting on changed_ lets Stop cut the pause short; true means stopped.
            if (state.WaitFor(changed_, bounds_.pause, [](const State& s) { return s.stopped; })) {
                break;
            }
        }
        // Stop's abort holds for every later request of `requests`, also
        // one that begins after it.
        const http::RequestResult result = requests.Perform(request);
        if (result.Ok()) {
            cause.clear();
            return {};
        }
        kind = result.Error().Kind();
        // A bad address is not retried, and its libcurl text is replaced.
        if (kind == http::ErrorKind::kBadUrl) {
            failure = "cannot open the webhook's address";
            break;
        }
        failure = result.Error().What();
    }
    // The cause comes from the last try's kind; a loop that never failed keeps kOther.
    cause = CauseOf(kind);
    return text::SystemTextToText(failure);
}

}  // namespace corvane::notify

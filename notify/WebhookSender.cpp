#include "notify/WebhookSender.h"

#include <unistd.h>

#include "http/Requester.h"
#include "settings/Records.h"
#include "status/JsonText.h"
#include "update/FailureText.h"

namespace corvane::notify {
namespace {

// An answer beyond this is not read: a webhook answers a line or nothing.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

std::string Hostname() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

Text Gbk(std::string_view utf8) { return text::Utf8ToGbk(utf8); }

// Why a try failed, in words.
Text CauseOf(http::ErrorKind kind) {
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

}  // namespace

std::string EventJson(const RecordEvent& event, const std::string& hostname) {
    std::string out = "{";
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
    if (url.empty() || events.empty()) return;
    auto state = state_.Acquire();
    if (state->stopped) return;
    for (const RecordEvent& event : events) {
        if (state->queue.size() >= kQueueLimit) state->queue.pop_front();
        state->queue.push_back({url, EventJson(event, hostname_)});
    }
    if (!state->thread.joinable()) state->thread = std::thread([this] { Run(); });
    changed_.notify_all();
}

void WebhookSender::Stop() {
    std::thread thread;
    {
        auto state = state_.Acquire();
        state->stopped = true;
        state->queue.clear();
        if (state->requests != nullptr) state->requests->Abort();
        thread = std::move(state->thread);
        changed_.notify_all();
    }
    if (thread.joinable()) thread.join();
}

bool WebhookSender::WaitIdle(std::chrono::milliseconds timeout) {
    return state_.Acquire().WaitFor(changed_, timeout,
                                    [](const State& s) { return s.queue.empty() && !s.sending; });
}

void WebhookSender::Run() {
    http::Requester requests;
    state_.Acquire()->requests = &requests;
    for (;;) {
        Job job;
        {
            auto state = state_.Acquire();
            state.Wait(changed_, [](const State& s) { return s.stopped || !s.queue.empty(); });
            if (state->stopped) break;
            job = std::move(state->queue.front());
            state->queue.pop_front();
            state->sending = true;
        }
        Text cause;
        const Text failure = Deliver(requests, job, cause);
        bool tell;
        {
            auto state = state_.Acquire();
            state->sending = false;
            if (state->stopped) break;
            const bool failed = !failure.empty() || !cause.empty();
            tell = failed && !state->failing;
            state->failing = failed;
        }
        if (tell) log_(WebhookFailedLogEntry(cause, failure));
        changed_.notify_all();
    }
    state_.Acquire()->requests = nullptr;
    changed_.notify_all();
}

Text WebhookSender::Deliver(http::Requester& requests, const Job& job, Text& cause) {
    http::Request request;
    request.verb = "POST";
    request.url = job.url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = job.body;
    request.deadline = bounds_.perTry;
    request.maxBodyBytes = kMaxAnswerBytes;
    std::string failure;
    http::ErrorKind kind = http::ErrorKind::kOther;
    for (int attempt = 0; attempt <= bounds_.retries; ++attempt) {
        if (attempt > 0 && state_.Acquire().WaitFor(changed_, bounds_.pause,
                                                    [](const State& s) { return s.stopped; })) {
            break;
        }
        // Stop's abort holds for every later request of `requests`, also
        // one that begins after it.
        const http::RequestResult result = requests.Perform(request);
        if (result.Ok()) {
            cause.clear();
            return {};
        }
        kind = result.Error().Kind();
        if (kind == http::ErrorKind::kBadUrl) {
            failure = "cannot open the webhook's address";
            break;
        }
        failure = result.Error().What();
    }
    cause = CauseOf(kind);
    return text::SystemTextToText(failure);
}

}  // namespace corvane::notify

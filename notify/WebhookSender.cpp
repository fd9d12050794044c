#include "notify/WebhookSender.h"

#include <unistd.h>

#include "http/HttpClient.h"
#include "settings/Records.h"
#include "status/JsonText.h"
#include "update/FailureText.h"

namespace corvane::notify {
namespace {

// An answer beyond this is not read: a webhook answers a line or nothing.
constexpr std::int64_t kMaxAnswerBytes = 64 * 1024;

std::string Hostname() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

Text Gbk(std::string_view utf8) { return text::Utf8ToGbk(utf8); }

// Why a try failed, in words, from the client's text or the answer's status.
Text CauseOf(const std::string& failure, int status) {
    if (status != 0) return Gbk("webhook 返回了错误");
    std::string lower = failure;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    if (has("resolve")) return Gbk("无法解析 webhook 的域名");
    if (has("ssl") || has("tls") || has("certificate")) return Gbk("与 webhook 的加密连接失败");
    if (has("no answer within") || has("timed out") || has("timeout"))
        return Gbk("webhook 应答超时");
    if (has("connect") || has("refused") || has("unreachable")) return Gbk("无法连接到 webhook");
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
        if (state->client != nullptr) state->client->Abort();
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
    http::HttpClient client;
    state_.Acquire()->client = &client;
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
        const Text failure = Deliver(client, job, cause);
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
    state_.Acquire()->client = nullptr;
    changed_.notify_all();
}

Text WebhookSender::Deliver(http::HttpClient& client, const Job& job, Text& cause) {
    std::string failure;
    int status = 0;
    for (int attempt = 0; attempt <= bounds_.retries; ++attempt) {
        if (attempt > 0 && state_.Acquire().WaitFor(changed_, bounds_.pause,
                                                    [](const State& s) { return s.stopped; })) {
            break;
        }
        client.SetOption(http::kOptionKindSession, http::kOptionSendDeadline,
                         static_cast<std::int64_t>(bounds_.perTry.count()));
        client.SetOption(http::kOptionKindSession, http::kOptionMaxBodySize, kMaxAnswerBytes);
        status = 0;
        {
            // Stop may have aborted before this Open, which would clear it.
            const auto state = state_.Acquire();
            if (state->stopped) break;
            if (!client.Open("POST", job.url)) {
                failure = "cannot open the webhook's address";
                break;
            }
        }
        client.SetRequestHeader("Content-Type", "application/json");
        if (!client.Send(job.body)) {
            failure = client.GetLastErrorText();
            continue;
        }
        status = client.GetStatusCode();
        if (status >= 200 && status < 300) {
            cause.clear();
            return {};
        }
        failure = "HTTP " + std::to_string(status);
    }
    cause = CauseOf(failure, status);
    return text::SystemTextToText(failure);
}

}  // namespace corvane::notify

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
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    for (const RecordEvent& event : events) {
        if (queue_.size() >= kQueueLimit) queue_.pop_front();
        queue_.push_back({url, EventJson(event, hostname_)});
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    changed_.notify_all();
}

void WebhookSender::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        queue_.clear();
        if (requests_ != nullptr) requests_->Abort();
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

bool WebhookSender::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return queue_.empty() && !sending_; });
}

void WebhookSender::Run() {
    http::Requester requests;
    std::unique_lock lock(mutex_);
    requests_ = &requests;
    for (;;) {
        changed_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
        if (stopped_) break;
        const Job job = std::move(queue_.front());
        queue_.pop_front();
        sending_ = true;
        lock.unlock();
        Text cause;
        const Text failure = Deliver(job, cause);
        lock.lock();
        sending_ = false;
        if (stopped_) break;
        const bool failed = !failure.empty() || !cause.empty();
        const bool tell = failed && !failing_;
        failing_ = failed;
        if (tell) {
            lock.unlock();
            log_(WebhookFailedLogEntry(cause, failure));
            lock.lock();
        }
        changed_.notify_all();
    }
    requests_ = nullptr;
    changed_.notify_all();
}

Text WebhookSender::Deliver(const Job& job, Text& cause) {
    http::Requester& requests = *requests_;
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
        if (attempt > 0) {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, bounds_.pause, [&] { return stopped_; })) break;
        }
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

#pragma once

#include <chrono>
#include <cstddef>

#include "http/Requester.h"
#include "update/PassPorts.h"

namespace corvane::update {

// Reads the IP page over the program's one HTTP client: cookies in the
// client's own jar with the redirects followed hop by hop, one GET, the
// whole body decoded from UTF-8 into GBK. An address page is short and
// quick: a longer or slower answer is a broken or hostile page, ended at
// once so that it cannot hold the pass (and its memory) for long.
class HttpAddressPage : public AddressPage {
public:
    static constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds kDeadline{60000};

    explicit HttpAddressPage(http::Requester& requests,
                             std::size_t maxAnswerBytes = kMaxAnswerBytes,
                             std::chrono::milliseconds deadline = kDeadline)
        : requests_(requests), maxAnswerBytes_(maxAnswerBytes), deadline_(deadline) {}
    // Over the family asked for only (none: either), within the fetch's
    // deadline, never longer than the page's own.
    [[nodiscard]] PageAnswer Fetch(const Text& url, const PageFetch& fetch) override;
    [[nodiscard]] bool Aborted() const override { return requests_.WasAborted(); }

private:
    http::Requester& requests_;
    std::size_t maxAnswerBytes_;
    std::chrono::milliseconds deadline_;
};

}  // namespace corvane::update

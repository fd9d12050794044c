#pragma once

#include "http/HttpClient.h"
#include "update/PassPorts.h"

namespace corvane::update {

// Reads the IP page with the program's one HTTP client: the client keeps its
// own cookies and follows redirects (cookie mode 1), one GET, the whole body
// decoded from UTF-8 into GBK.
class HttpAddressPage : public AddressPage {
public:
    explicit HttpAddressPage(http::HttpClient& client) : client_(client) {}
    PageAnswer Fetch(const Text& url) override;

private:
    http::HttpClient& client_;
};

}  // namespace corvane::update

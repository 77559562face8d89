#pragma once
// The audit payload {"request", "response"} as compact text, written around the compact texts of
// the request and the response, which stay in it as slices: the call's idempotency record keeps
// those. Members come out in key order, like every JSON object of the system.

#include <string>
#include <string_view>

#include "json/record.hpp"
#include "repositories/shared_text.hpp"

namespace app {

// The payload and the texts of its request and response.
struct RequestAuditTexts {
  repositories::SharedText payload;
  repositories::SharedText request;
  repositories::SharedText response;
};

// Writes the texts in two steps: the request as the call starts, since its text is the call's
// fingerprint too, and the response once the work is stored, whose text is also the call's
// answer.
class RequestAuditWriter {
 public:
  template <json::Described Request>
  explicit RequestAuditWriter(const Request& request) {
    json::write_compact(request, request_);
  }

  // The request's compact text, as long as the writer lives.
  std::string_view request_text() const { return request_; }

  template <json::Described Response>
  void write_response(const Response& response) {
    json::write_compact(response, response_);
  }

  // The response's compact text, once written, as long as the writer lives.
  std::string_view response_text() const { return response_; }

  // The payload and its two texts, once the response is written.
  RequestAuditTexts texts() const {
    static constexpr std::string_view kRequestHead = R"({"request":)";
    static constexpr std::string_view kResponseHead = R"(,"response":)";
    std::string text;
    text.reserve(kRequestHead.size() + request_.size() + kResponseHead.size() + response_.size() +
                 1);
    text.append(kRequestHead).append(request_).append(kResponseHead).append(response_) += '}';
    const repositories::SharedText payload(text);
    return {.payload = payload,
            .request = payload.slice(kRequestHead.size(), request_.size()),
            .response = payload.slice(text.size() - 1 - response_.size(), response_.size())};
  }

 private:
  std::string request_;
  std::string response_;
};

}  // namespace app

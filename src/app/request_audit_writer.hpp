#pragma once
// The audit payload {"request", "response"} as compact text, written around the compact texts of
// the request and the response, which stay in it as slices: the call's idempotency record keeps
// those. Members come out in key order, like every JSON object of the system.

#include <cstddef>
#include <optional>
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

// Writes the payload's text in two steps: the request as the call starts, since its text is the
// call's fingerprint too, and the response once the work is stored, whose text is also the call's
// answer.
class RequestAuditWriter {
 public:
  template <json::Described Request>
  explicit RequestAuditWriter(const Request& request) {
    start_request();
    json::write_compact(request, text_);
    request_end_ = text_.size();
  }

  // The same, noting where the text of the request's member `shared` stands, for
  // write_response_sharing.
  template <json::Described Request, class M>
  RequestAuditWriter(const Request& request, M Request::*shared) {
    start_request();
    shared_span_ = json::write_compact_noting(request, shared, text_);
    request_end_ = text_.size();
  }

  // The request's compact text; writing the response may move it.
  std::string_view request_text() const { return slice(kRequestHead.size(), request_end_); }

  template <json::Described Response>
  void write_response(const Response& response) {
    write_response_text([&](std::string& out) { json::write_compact(response, out); });
  }

  // The same, writing the response's member `shared` as the text noted of the request's: the
  // caller vouches that the two are equal. Without that text, as write_response.
  template <json::Described Response, class M>
  void write_response_sharing(const Response& response, M Response::*shared) {
    if (!shared_span_) {
      write_response(response);
      return;
    }
    // A copy: writing the response may move the text it is taken from.
    const std::string shared_text = text_.substr(shared_span_->begin, shared_span_->size);
    write_response_text(
        [&](std::string& out) { json::write_compact_with(response, shared, shared_text, out); });
  }

  // The response's compact text, once written.
  std::string_view response_text() const { return slice(response_begin_, response_end_); }

  // The payload and its two texts, once the response is written.
  RequestAuditTexts texts() const {
    const repositories::SharedText payload(text_);
    return {.payload = payload,
            .request = payload.slice(kRequestHead.size(), request_end_ - kRequestHead.size()),
            .response = payload.slice(response_begin_, response_end_ - response_begin_)};
  }

 private:
  static constexpr std::string_view kRequestHead = R"({"request":)";

  // Appends the response member, its text written by write(text).
  template <class Write>
  void write_response_text(Write write) {
    text_ += R"(,"response":)";
    response_begin_ = text_.size();
    write(text_);
    response_end_ = text_.size();
    text_ += '}';
  }

  void start_request() {
    text_.reserve(1024);  // most calls' texts fit; the payload is copied out at its own size
    text_ = kRequestHead;
  }

  std::string_view slice(std::size_t begin, std::size_t end) const {
    return std::string_view(text_).substr(begin, end - begin);
  }

  std::string text_;
  std::size_t request_end_ = 0;
  std::size_t response_begin_ = 0;
  std::size_t response_end_ = 0;
  std::optional<json::TextSpan> shared_span_;  // the request's member that the response repeats
};

}  // namespace app

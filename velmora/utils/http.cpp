/*
 * Performs one blocking HTTP exchange on a fresh libcurl handle. send() keeps the handle, the
 * upload position, the header list and the reply as locals and gives libcurl raw pointers to them,
 * so they must stay alive and in place until the transfer ends. During the transfer libcurl calls
 * back into the small functions here to pull the body, rewind it, collect the reply and report
 * outgoing heads. An option that cannot be set throws before anything is sent.
 */
#include "velmora/utils/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"

namespace velmora::http {
namespace {

// Global initialisation is not thread-safe in every libcurl build, so simultaneous first requests
// wait here for a single run of it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct ListFree {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// The body as libcurl reads it; a redirect seeks back to its start.
struct Upload {
  // A view, not a copy: the caller's body must outlive the transfer. offset never exceeds
  // body.size(), which keeps the subtraction in read_body from wrapping.
  std::string_view body;
  std::size_t offset = 0;
};

// Hands out the next piece of the body. With 10 bytes and a 4-byte buffer the calls return 4, 4, 2
// and then 0, which libcurl takes as the end.
std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& upload = *static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, upload.body.size() - upload.offset);
  std::memcpy(buffer, upload.body.data() + upload.offset, n);
  upload.offset += n;
  return n;
}

// The sign is tested before the cast, which would turn a negative offset into a huge one. An
// offset equal to the body size is valid: the next read returns 0.
int seek_body(void* user, curl_off_t offset, int origin) {
  auto& upload = *static_cast<Upload*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > upload.body.size()) {
    return CURL_SEEKFUNC_FAIL;
  }
  upload.offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Called once per received chunk, so it appends. Returning any other count would make libcurl
// abort the transfer.
std::size_t write_reply(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

int trace_head(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  if (type == CURLINFO_HEADER_OUT) {
    (*static_cast<const std::function<void(std::string_view)>*>(user))(
        std::string_view(data, size));
  }
  return 0;
}

// Owns the easy handle and the buffer libcurl writes error details into. libcurl holds that
// buffer's address, so a Handle must not be moved once built.
class Handle {
 public:
  Handle() {
    global_init();
    handle_.reset(curl_easy_init());
    if (!handle_) throw OSError("Could not create an HTTP client handle");
    error_[0] = '\0';
    set(CURLOPT_ERRORBUFFER, error_);
  }

  // curl_easy_setopt is variadic and converts nothing, so callers must pass the exact type an
  // option expects: long for flags (hence 1L), curl_off_t for the _LARGE sizes.
  template <class T>
  void set(CURLoption option, T value) {
    const CURLcode code = curl_easy_setopt(handle_.get(), option, value);
    if (code != CURLE_OK) {
      throw OSError(std::string("Could not set up the HTTP request: ") + curl_easy_strerror(code));
    }
  }

  [[nodiscard]] CURL* get() const noexcept { return handle_.get(); }
  [[nodiscard]] std::string error_text(CURLcode code) const {
    return error_[0] != '\0' ? std::string(error_) : std::string(curl_easy_strerror(code));
  }

 private:
  std::unique_ptr<CURL, EasyFree> handle_;
  char error_[CURL_ERROR_SIZE];
};

bool has_header(const Request& request, std::string_view name) {
  const std::string wanted = to_lower(name);
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& header) { return to_lower(header.first) == wanted; });
}

// Appending to a non-empty list returns the same head pointer. Ownership is therefore released
// before the reset, which would otherwise free the list just stored. On failure the old list is
// still owned and gets freed.
void append_line(std::unique_ptr<curl_slist, ListFree>& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw OSError("Could not set up the HTTP request headers");
  (void)list.release();
  list.reset(grown);
}

}  // namespace

Reply send(const Request& request) {
  Handle curl;
  Upload upload{request.body};
  Reply reply;

  // libcurl's own Accept and Expect would be headers the caller did not ask
  // for ("Name:" tells libcurl to leave a header out).
  std::unique_ptr<curl_slist, ListFree> headers;
  if (!has_header(request, "Accept")) append_line(headers, "Accept:");
  if (!has_header(request, "Expect")) append_line(headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    // "Name;" is how libcurl is told to send a header whose value is empty.
    append_line(headers, value.empty() ? name + ";" : name + ": " + value);
  }

  curl.set(CURLOPT_URL, request.url.c_str());
  curl.set(CURLOPT_PROTOCOLS_STR, "http,https");
  curl.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for time-outs, which would be unsafe with several threads.
  curl.set(CURLOPT_NOSIGNAL, 1L);
  const auto body_size = static_cast<curl_off_t>(request.body.size());
  if (request.method == "PUT") {
    curl.set(CURLOPT_UPLOAD, 1L);
    curl.set(CURLOPT_INFILESIZE_LARGE, body_size);
  } else if (request.method == "POST") {
    // No POSTFIELDS is set, so libcurl pulls the body through read_body, as it does for PUT.
    curl.set(CURLOPT_POST, 1L);
    curl.set(CURLOPT_POSTFIELDSIZE_LARGE, body_size);
  } else if (request.method != "GET") {
    // Only the verb changes: a DELETE is otherwise handled like a GET, and its body is not sent.
    curl.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl.set(CURLOPT_READFUNCTION, &read_body);
  curl.set(CURLOPT_READDATA, &upload);
  curl.set(CURLOPT_SEEKFUNCTION, &seek_body);
  curl.set(CURLOPT_SEEKDATA, &upload);
  if (request.basic_auth) {
    curl.set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl.set(CURLOPT_USERNAME, request.basic_auth->username.c_str());
    curl.set(CURLOPT_PASSWORD, request.basic_auth->password.c_str());
    // A load front end redirects to a data node on another host or port, which
    // must see the credentials too.
    curl.set(CURLOPT_UNRESTRICTED_AUTH, 1L);
  }
  // Unlike the string options, the header list is not copied by libcurl.
  curl.set(CURLOPT_HTTPHEADER, headers.get());
  // With 0 a redirect status is returned as the reply. With 1, a second redirect in a row fails
  // the transfer and ends as OSError.
  curl.set(CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl.set(CURLOPT_MAXREDIRS, request.max_redirects);
  // A POST that is redirected stays a POST with its body.
  curl.set(CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  // libcurl reads 0 as no time limit.
  curl.set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl.set(CURLOPT_WRITEFUNCTION, &write_reply);
  curl.set(CURLOPT_WRITEDATA, &reply.body);
  if (request.on_request_head) {
    curl.set(CURLOPT_DEBUGFUNCTION, &trace_head);
    curl.set(CURLOPT_DEBUGDATA, &request.on_request_head);
    // The debug callback is called only in verbose mode.
    curl.set(CURLOPT_VERBOSE, 1L);
  }

  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    const std::string text =
        request.method + " " + request.url + " failed: " + curl.error_text(code);
    if (code == CURLE_OPERATION_TIMEDOUT) throw TimeoutError(text);
    throw OSError(text);
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  // The text belongs to the handle, so it is copied into the reply before the handle is destroyed.
  const char* effective = nullptr;
  curl_easy_getinfo(curl.get(), CURLINFO_EFFECTIVE_URL, &effective);
  if (effective != nullptr) reply.url = effective;
  return reply;
}

}  // namespace velmora::http

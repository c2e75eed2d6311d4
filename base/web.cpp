#include "base/web.h"

#include <cstring>

#include "base/text.h"

namespace freshen {
namespace {

// A path begins with "/"; control characters could end the request line or add a header line,
// so they are never sent.
bool IsRequestPath(std::u16string_view path) {
  if (path.empty() || path[0] != u'/') return false;
  for (char16_t c : path) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

bool IsPlainHostName(std::u16string_view host) {
  if (host.empty()) return false;
  for (char16_t c : host) {
    if (c <= 0x20 || c == 0x7F) return false;
    switch (c) {
      case u':':
      case u'@':
      case u'/':
      case u'\\':
      case u'?':
      case u'#':
      case u'[':
      case u']':
      case u'%':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool SplitWebUrl(std::u16string_view url, std::u16string* host, std::u16string* path) {
  // The connection is always HTTPS on port 443, so a URL of another scheme is refused rather
  // than fetched from a host name its first characters were cut from.
  if (url.size() <= 8 || !StartsWithIgnoringAsciiCase(url, u"https://")) return false;
  size_t slash = url.find(u'/', 8);
  if (slash == std::u16string_view::npos) return false;
  std::u16string_view host_part = url.substr(8, slash - 8);
  // A port would make the host unresolvable (and a port other than 443 is never used).
  if (!IsPlainHostName(host_part)) return false;
  host->assign(host_part);
  path->assign(url.substr(slash));
  return true;
}

WebSessionMode WebSessionModeFor(uint32_t major_version) {
  WebSessionMode mode;
  mode.automatic_proxy = major_version >= 8;
  mode.decompression = major_version >= 8;
  return mode;
}

bool WebBody::Start() {
  std::free(data_);
  length_ = 0;
  capacity_ = 0;
  data_ = static_cast<uint8_t*>(std::malloc(kInitialCapacity));
  if (data_ == nullptr) return false;
  capacity_ = kInitialCapacity;
  return true;
}

bool WebBody::Append(const uint8_t* piece, size_t count) {
  if (data_ == nullptr || count > kPieceSize) return false;
  if (count == 0) return true;
  if (count > max_length_ - length_) return false;
  if (length_ + count > capacity_) {
    // A piece is never larger than the capacity, so one doubling always makes room; the limit
    // caps it, and the body fits under the limit.
    size_t grown = capacity_ * 2;
    if (grown > max_length_) grown = max_length_;
    auto* p = static_cast<uint8_t*>(std::realloc(data_, grown));
    if (p == nullptr) return false;
    data_ = p;
    capacity_ = grown;
  }
  std::memcpy(data_ + length_, piece, count);
  length_ += count;
  return true;
}

HeapBuffer WebBody::Finish() {
  if (data_ == nullptr) return HeapBuffer();
  if (length_ + 1 > capacity_) {
    auto* p = static_cast<uint8_t*>(std::realloc(data_, capacity_ + 1));
    if (p == nullptr) return HeapBuffer();
    data_ = p;
    capacity_ += 1;
  }
  data_[length_] = 0;
  uint8_t* p = data_;
  data_ = nullptr;
  return HeapBuffer::Adopt(p, length_);
}

bool WebGet(std::u16string_view host, std::u16string_view path, uint32_t max_length,
            HeapBuffer* data, uint32_t* size) {
  *data = HeapBuffer();
  if (!IsPlainHostName(host) || !IsRequestPath(path)) return false;
  WebBody body(max_length);
  if (!body.Start()) return false;
  if (!internal::PlatformWebGet(host, path, &body)) return false;
  size_t length = body.length();
  HeapBuffer out = body.Finish();
  if (!out) return false;
  *data = std::move(out);
  if (size != nullptr) *size = static_cast<uint32_t>(length);
  return true;
}

bool WebGetUrl(std::u16string_view url, uint32_t max_length, HeapBuffer* data, uint32_t* size) {
  std::u16string host;
  std::u16string path;
  if (!SplitWebUrl(url, &host, &path)) {
    *data = HeapBuffer();
    return false;
  }
  return WebGet(host, path, max_length, data, size);
}

}  // namespace freshen

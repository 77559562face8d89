/*
 * Draws sixteen random bytes from the kernel and formats them as a version-4 UUID. new_uuid_v4
 * asks getrandom first, reads /dev/urandom when that fails, and passes the bytes to uuid_v4_text,
 * which is deterministic.
 */
#include "text/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <memory>

namespace text {
namespace {

bool fill_from_getrandom(UuidBytes& bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      // A signal came before any byte was delivered, so the same request is made again.
      if (errno == EINTR) continue;
      return false;
    }
    // getrandom may return fewer bytes than asked; the next pass fills the rest.
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

bool fill_from_urandom(UuidBytes& bytes) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen("/dev/urandom", "rb"),
                                                             &std::fclose);
  // The buffer is read from its start, so bytes left by a partial getrandom are overwritten. A
  // null file or a short read counts as failure.
  return file && std::fread(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}

}  // namespace

std::string new_uuid_v4() {
  UuidBytes bytes{};
  // Without its random source the process cannot make identifiers that others will not guess;
  // there is nothing sensible to go on with.
  if (!fill_from_getrandom(bytes) && !fill_from_urandom(bytes)) std::terminate();
  return uuid_v4_text(bytes);
}

std::string uuid_v4_text(UuidBytes random) {
  // The high four bits become the version: 0xAB turns into 0x4B.
  random[6] = static_cast<std::uint8_t>((random[6] & 0x0F) | 0x40);
  // The top two bits become 10, so 0xFF turns into 0xBF and the digit after the third hyphen is 8,
  // 9, a or b.
  random[8] = static_cast<std::uint8_t>((random[8] & 0x3F) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < random.size(); ++i) {
    // Hyphens stand before bytes 4, 6, 8 and 10; with 32 digits that makes the 36 characters
    // reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[random[i] >> 4]);
    text.push_back(kDigits[random[i] & 0x0F]);
  }
  return text;
}

}  // namespace text

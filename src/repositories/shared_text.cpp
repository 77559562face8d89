#include "repositories/shared_text.hpp"

#include <cstring>

namespace repositories {

SharedText::SharedText(std::string_view text) : size_(text.size()) {
  if (text.empty()) return;
  std::shared_ptr<char[]> block = std::make_shared_for_overwrite<char[]>(text.size());
  std::memcpy(block.get(), text.data(), text.size());
  data_ = std::move(block);
}

}  // namespace repositories
